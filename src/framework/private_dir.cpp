#include "framework/private_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace nimra::fw {
namespace {

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg_dir(const char* var, const char* fallback) {
  if (const char* value = std::getenv(var); value && value[0] == '/') return value;
  return home_dir() / fallback;
}

// Opens `dir` as a folder and inspects it through that descriptor, so that what is checked is
// what any change made then applies to: refused when it is missing, not a folder (or a link,
// unless `links` says to follow it) or another user's. `rest` decides the rest from the open
// descriptor and what it showed.
template <typename Rest>
Result<void> inspect_own_dir(const std::filesystem::path& dir, Links links, Rest rest) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(dir.c_str(), flags);
  if (fd < 0) return error(dir.string() + " is not a folder: " + std::strerror(errno));
  struct stat st {};
  Result<void> result;
  if (::fstat(fd, &st) != 0) {
    result = error("could not inspect " + dir.string() + ": " + std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    result = error(dir.string() + " belongs to another user");
  } else {
    result = rest(fd, st);
  }
  ::close(fd);
  return result;
}

}  // namespace

std::filesystem::path user_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}
std::filesystem::path user_cache_dir() {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return error("could not create " + dir.parent_path().string() + ": " + ec.message());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return error("could not create " + dir.string() + ": " + std::strerror(errno));
  }
  return check_private_dir(dir);
}

Result<void> check_private_dir(const std::filesystem::path& dir, Links links) {
  return inspect_own_dir(dir, links, [&dir](int fd, const struct stat& st) -> Result<void> {
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
      return error("could not make " + dir.string() + " private: " + std::strerror(errno));
    }
    return {};
  });
}

Result<void> check_users_dir(const std::filesystem::path& dir) {
  return inspect_own_dir(dir, Links::Follow, [&dir](int, const struct stat& st) -> Result<void> {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return error(dir.string() + " may be written to by other users");
    return {};
  });
}

}  // namespace nimra::fw
