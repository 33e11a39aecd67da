#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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
  // A GUI start leaves the streams closed or pointing at a reader that went away. Run in a
  // child of its own, as the shell runs (SIGPIPE ignored, see run.cpp), with a watchdog: the
  // writes must neither end the process nor hang, nor complain anywhere, and the next line on
  // a working stream is written whole.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    signal(SIGPIPE, SIG_IGN);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    int gone[2];
    if (pipe(gone) != 0) _exit(3);  // made while 0 to 2 are taken, so it takes none of them
    close(STDERR_FILENO);
    log_err("nobody is listening");
    dup2(gone[1], STDERR_FILENO);
    close(gone[1]);
    close(gone[0]);  // reader gone: EPIPE
    log_err("nobody is listening either");
    // Standard output closed too, then given back: the lines in between are dropped.
    const int saved = dup(STDOUT_FILENO);
    close(STDOUT_FILENO);
    log_out("not seen");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    log_out("still here");
    _exit(0);
  }
  close(out[1]);
  std::string seen;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(seen, "nimra: still here\n");
}

}  // namespace
}  // namespace nimra
