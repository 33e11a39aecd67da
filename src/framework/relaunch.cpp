#include "framework/relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nimra::fw {
namespace {

constexpr std::string_view kSelf = "/proc/self/exe";
constexpr std::string_view kDeleted = " (deleted)";

bool executable_file(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// Where the executable was when the program was loaded. An update swaps the whole install
// folder, after which /proc/self/exe names the old file at the old folder's new place (or that
// place, deleted); the new version is at the path the program started from.
std::string read_start_path() {
  char link[4096];
  const ssize_t n = ::readlink(std::string(kSelf).c_str(), link, sizeof(link) - 1);
  return n > 0 && link[0] == '/' ? std::string(link, static_cast<size_t>(n)) : std::string();
}
const std::string start_path = read_start_path();

// Every descriptor beyond the standard three closes on exec: the new program must not inherit
// the old one's X, bus or pipe connections.
void close_on_exec_beyond_stdio() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(dir);
  }
}

}  // namespace

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    args.emplace_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::string relaunch_target(std::string_view exe_link_target, bool (*is_executable)(const std::string&)) {
  if (exe_link_target.ends_with(kDeleted) && exe_link_target.starts_with("/")) {
    std::string path(exe_link_target.substr(0, exe_link_target.size() - kDeleted.size()));
    if (is_executable(path)) return path;
  }
  return std::string(kSelf);
}

Result<void> execute_anew(const std::vector<std::string>& args) {
  char link[4096];
  const ssize_t n = ::readlink(std::string(kSelf).c_str(), link, sizeof(link) - 1);
  std::string target =
      relaunch_target(n > 0 ? std::string_view(link, static_cast<size_t>(n)) : std::string_view{}, executable_file);
  if (!start_path.empty() && executable_file(start_path)) target = start_path;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(target.c_str()));
  argv.push_back(nullptr);
  close_on_exec_beyond_stdio();
  ::execv(target.c_str(), argv.data());
  return error(std::string("could not execute ") + target + ": " + std::strerror(errno));
}

}  // namespace nimra::fw
