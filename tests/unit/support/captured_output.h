#pragma once

// Captures what the process writes to standard output and standard error (from any thread)
// while the object lives, through temporary files so that a long write never blocks.

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace nimra::testing {

class CapturedOutput {
 public:
  CapturedOutput() {
    fflush(stdout);
    fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      char tmpl[] = "/tmp/nimra-output-XXXXXX";
      files_[i] = mkstemp(tmpl);
      unlink(tmpl);
      saved_[i] = dup(i + 1);
      dup2(files_[i], i + 1);
    }
  }
  ~CapturedOutput() {
    restore();
    for (int fd : files_) close(fd);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string out() const { return read(files_[0]); }
  std::string err() const { return read(files_[1]); }

  // Puts the real streams back (done by the destructor too).
  void restore() {
    if (restored_) return;
    restored_ = true;
    for (int i = 0; i < 2; ++i) {
      dup2(saved_[i], i + 1);
      close(saved_[i]);
    }
  }

 private:
  static std::string read(int fd) {
    std::string text;
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
      text.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }
  int files_[2] = {-1, -1};
  int saved_[2] = {-1, -1};
  bool restored_ = false;
};

}  // namespace nimra::testing
