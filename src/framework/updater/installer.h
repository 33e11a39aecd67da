#pragma once

// Installs a verified package: a tar archive (gzip, xz, zstd or bzip2 compressed, or plain) of
// the installed files, paths relative to the install folder. It is unpacked into a new folder
// beside the install folder and swapped in with one rename, so the running version stays whole
// whatever fails before that point, and nothing is half-replaced after it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nimra::updater {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct InstallTarget {
  std::filesystem::path install_dir;  // the folder that holds the executable
  std::string executable_name;        // the file that must be in every package ("nimra")
};

struct UnpackLimits {
  uint64_t max_bytes = uint64_t{2} << 30;  // all files together, unpacked
  uint64_t max_entries = 100000;
};

// Where the running executable lives, from /proc/self/exe. Resolve it before anything swaps
// the folder: afterwards the link names the old, moved-away file.
Result<InstallTarget> running_install_target();

// Fails with a clear text when the install folder or the folder that holds it cannot be written
// by this user, so nothing is downloaded in vain.
Result<void> check_install_writable(const InstallTarget& target);

// An anonymous file for the download, on the install folder's file system.
Result<UniqueFd> create_package_file(const InstallTarget& target);

// Unpacks the package read from `package_fd` (from its start) and swaps it in.
Result<void> install_package(int package_fd, const InstallTarget& target, const UnpackLimits& limits,
                             const std::atomic<bool>& cancel);

// The entry's path made relative and plain ("./a//b/" gives "a/b"; the archive's own root gives
// ""), or the reason it is refused (absolute, or with a ".." part).
Result<std::string> safe_entry_path(std::string_view name);

// Whether a symbolic link at `link_path` (a safe entry path) pointing to `target` stays inside
// the folder when its target is resolved from the link's own folder.
bool link_stays_inside(std::string_view link_path, std::string_view target);

}  // namespace nimra::updater
