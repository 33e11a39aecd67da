/*
 * Sends a prefixed, newline-terminated message to standard output or standard error through one
 * shared helper that keeps no state.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace nimra {
namespace {

void write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 8);
  line.append("nimra: ").append(text).push_back('\n');
  const char* data = line.data();
  size_t left = line.size();
  // A short write resumes at the first unsent byte, and an interrupted call is repeated with
  // nothing skipped.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // EPIPE, EBADF and the like: nobody is listening
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void log_out(std::string_view text) { write_line(STDOUT_FILENO, text); }
void log_err(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace nimra
