#include "backend/sidecar.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace nimra::backend {
namespace {

std::string os_error(int err) {
  return std::system_category().message(err);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    close_fd(read);
    close_fd(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

// In the child between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const char* path, char* const* argv, pid_t parent, int in_fd, int out_fd, int err_fd,
                             int status_fd, long max_fd) {
  // Handlers and ignored signals of the shell are not the child's business.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the shell died before the signal was armed

  const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int sources[3] = {in_fd, out_fd, err_fd};
  for (int i = 0; i < 3; ++i) {
    if (sources[i] == targets[i]) {
      ::fcntl(targets[i], F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (::dup2(sources[i], targets[i]) < 0) {
      const int err = errno;
      (void)!::write(status_fd, &err, sizeof err);
      ::_exit(127);
    }
  }
  // No other descriptor of the shell (its X connection, sockets, files) reaches the child;
  // the status pipe closes itself at exec, which tells the parent that exec worked.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < max_fd; ++fd) {
      if (fd != status_fd) ::close(static_cast<int>(fd));
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(path, argv);
  const int err = errno;
  (void)!::write(status_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<SidecarChild>> SidecarChild::spawn(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args) {
  const std::string path = program.string();
  std::vector<std::string> argv_text;
  argv_text.push_back(path);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe in, out, err, status;
  if (!in.open() || !out.open() || !err.open() || !status.open()) return error(path + ": " + os_error(errno));
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  if (max_fd <= 0 || max_fd > 65536) max_fd = 65536;
  const pid_t parent = ::getpid();

  // No signal handler may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(path.c_str(), argv.data(), parent, in.read, out.write, err.write, status.write, max_fd);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return error(path + ": " + os_error(fork_errno));

  // Also from this side, so that a kill right after spawning already reaches the group.
  ::setpgid(pid, pid);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(err.write);
  close_fd(status.write);

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status.read, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return error(path + ": " + os_error(child_errno));
  }

  std::unique_ptr<SidecarChild> child(new SidecarChild(pid, in.write, out.read, err.read));
  in.write = out.read = err.read = -1;  // owned by the child handle now
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return error("could not watch the sidecar's output: " + os_error(errno));
  child->wake_read_ = wake[0];
  child->wake_write_ = wake[1];
  try {
    child->drain_ = std::thread([raw = child.get()] { raw->drain(); });
  } catch (const std::system_error& e) {
    // The handle's destructor stops the child again: unread pipes would block it sooner or later.
    return error(std::string("could not watch the sidecar's output: ") + e.what());
  }
  return child;
}

SidecarChild::SidecarChild(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd)
    : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}

SidecarChild::~SidecarChild() {
  if (!reaped_) {
    (void)kill_group();
    wait_exited(std::chrono::milliseconds(2000));
  }
  if (drain_.joinable()) {
    const char byte = 0;
    (void)!::write(wake_write_, &byte, 1);
    drain_.join();
  }
  close_fd(wake_read_);
  close_fd(wake_write_);
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

Result<void> SidecarChild::kill_group() {
  // Once reaped, the id may belong to someone else: never signal it again.
  if (reaped_) return {};
  if (::kill(-pid_, SIGKILL) == 0 || errno == ESRCH) return {};
  const int err = errno;
  // The group may be gone while the child itself still answers to its own id.
  if (::kill(pid_, SIGKILL) == 0 || errno == ESRCH) return {};
  return error(os_error(err));
}

bool SidecarChild::wait_exited(std::chrono::milliseconds timeout) {
  if (reaped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      reaped_ = true;
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::usleep(5000);
  }
}

void SidecarChild::drain() {
  char sink[16384];
  pollfd fds[3] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, sink, sizeof sink);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll skips negative descriptors; the handle closes the real one
        --open_streams;
      }
    }
  }
}

Result<std::filesystem::path> program_beside_executable(std::string_view name) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return error("could not find the shell's own executable: " + ec.message());
  return self.parent_path() / std::string(name);
}

}  // namespace nimra::backend
