#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

namespace nimra {
namespace {

// Runs `body` with standard output pointing at a pipe and answers what it wrote.
template <typename F>
std::string capture_stdout(F&& body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  body();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(Log, WritesWholePrefixedLines) {
  EXPECT_EQ(capture_stdout([] {
              log_out("bundled backend starting on http://127.0.0.1:8756");
              log_out("desktop shell ready");
            }),
            "nimra: bundled backend starting on http://127.0.0.1:8756\nnimra: desktop shell ready\n");
}

TEST(Log, AClosedStreamIsSkippedSilently) {
  // A GUI start leaves the streams closed or pointing at a reader that went away.
  signal(SIGPIPE, SIG_IGN);
  int saved = dup(STDERR_FILENO);
  close(STDERR_FILENO);
  log_err("nobody is listening");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  close(fds[0]);  // reader gone: EPIPE
  log_err("nobody is listening either");
  dup2(saved, STDERR_FILENO);
  close(saved);
  SUCCEED() << "the process survived both writes";
}

}  // namespace
}  // namespace nimra
