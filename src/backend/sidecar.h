#pragma once

// A child program started beside the shell: its own process group (so stopping it also stops
// whatever it started), a parent-death signal (so it does not outlive a shell that crashed),
// standard input held open for as long as the handle lives, and standard output and error
// read and thrown away by a thread of the handle's own (so a talkative child never blocks on
// a full pipe).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"

namespace nimra::backend {

class SidecarChild {
 public:
  // Starts `program` with `args`, in the shell's working directory and environment. Fails with
  // the system's text when the program cannot be executed ("{program}: No such file or directory").
  static Result<std::unique_ptr<SidecarChild>> spawn(const std::filesystem::path& program,
                                                     const std::vector<std::string>& args);

  // Kills the group and reaps the child if that has not happened yet, then stops the drain.
  ~SidecarChild();
  SidecarChild(const SidecarChild&) = delete;
  SidecarChild& operator=(const SidecarChild&) = delete;

  pid_t pid() const { return pid_; }  // also the process group's id

  // SIGKILL to the whole group. A group that has already ended counts as stopped.
  Result<void> kill_group();
  // Reaps the child, waiting at most `timeout`; true once it has ended.
  bool wait_exited(std::chrono::milliseconds timeout);

 private:
  SidecarChild(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd);
  void drain();

  pid_t pid_;
  bool reaped_ = false;
  int stdin_fd_;
  int stdout_fd_;
  int stderr_fd_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread drain_;
};

// The sidecar program: `name` in the folder of the shell's own executable.
Result<std::filesystem::path> program_beside_executable(std::string_view name);

}  // namespace nimra::backend
