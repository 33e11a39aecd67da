#include "state/state_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/private_dir.h"

namespace nimra::state {
namespace {

constexpr const char* kFileName = "nimra-state.json";

std::string os_error(int err) {
  return std::system_category().message(err);
}

// The roaming configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config with the home folder from $HOME or the password database.
std::optional<std::filesystem::path> config_root() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir) / ".config";
  }
  return std::nullopt;
}

// Whole file or nothing: a missing or unreadable file, anything but a regular file, or one
// above the size limit, is nullopt. Opened without blocking and checked before any read, so a
// named pipe or a device put in its place cannot hold the start up.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[16384];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    if (bytes.size() > kMaxStateFileBytes) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

// mkdir -p, giving every folder it creates mode 0700: the folder holds per-user state that no
// one else needs to read. Folders that already exist keep their mode.
Result<void> make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return error(os_error(ENOTDIR));
  }
  if (errno != ENOENT) return error(os_error(errno));
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    if (auto r = make_folders(parent); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    const int err = errno;
    // Someone else made it in the meantime: fine if it is a folder.
    if (err == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return error(os_error(err));
  }
  return {};
}

Result<void> write_all(int fd, std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error(errno));
    }
    if (n == 0) return error("failed to write whole buffer");
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// The text goes to a temporary file beside the real one, reaches the disk, and only then
// replaces the old file, so a reader (or the next start after a crash) sees either the old
// state or the new one, never half a file.
// A new file is the owner's alone (0600); `keep_mode` gives the replacement the mode of the
// file it replaces instead.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text,
                          std::optional<mode_t> keep_mode = std::nullopt) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return error(os_error(errno));
  auto fail = [&](std::string message) -> Result<void> {
    ::unlink(temp.c_str());
    return error(std::move(message));
  };
  if (keep_mode && ::fchmod(fd, *keep_mode) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (auto r = write_all(fd, text); !r) {
    ::close(fd);
    return fail(r.error());
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (::close(fd) != 0) return fail(os_error(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(os_error(errno));
  // Make the rename itself durable; the new file is complete either way, so a failure here
  // is not the caller's concern.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// The shortest decimal text that reads back as the same double, laid out the way JSON
// writers commonly do: plain digits with ".0" for whole values up to 16 digits, a leading
// "0.000" for small ones, otherwise "1.5e-7" / "1e300".
std::string format_scale(double value) {
  // Never produced by the shell itself (it stores 0.0 or a number read from JSON); JSON has
  // no spelling for these, and writing one would make the whole file unreadable.
  if (!std::isfinite(value)) return "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  std::string_view sci(buf, static_cast<size_t>(end - buf));  // "-1.234e+05", shortest digits
  std::string sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // where the decimal point goes, counted from the first digit
  const int trailing = point - length;
  std::string out = sign;
  if (trailing >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<size_t>(trailing), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

std::filesystem::path fallback_path() {
  return std::filesystem::path(".") / kFileName;
}

// The state folder is held to the rule of the browser-storage folder: only ours, and only we
// may enter it, so no one else can choose what the shell reads or receive what it writes. A
// link is followed (configuration folders are often linked); its target is a folder the user
// chose, so it must be theirs and closed to other writers, and its mode is left as it is. The
// working-directory fallback is not ours to narrow and is used as it is.
Result<void> check_state_folder(const std::filesystem::path& file) {
  if (file == fallback_path()) return {};
  const auto folder = file.parent_path();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto target = std::filesystem::canonical(folder, ec);
    return fw::check_users_dir(ec ? folder : target);  // a refusal names where the link leads
  }
  return fw::check_private_dir(folder, fw::Links::Refuse);
}

// A state file that is a link (dotfile tools keep one, pointing into a folder of their own) is
// read and written at the link's final target, so that a save replaces the target and the link
// stays. Every folder the link leads through must be the user's and closed to other writers,
// since what lies there is what the shell reads; those folders, and the mode of the target,
// are the user's and stay as they are. A link to something other than a file (nothing, a
// device, a pipe, a folder) keeps no copy of the state: it is treated as the file itself, read
// as the default state and replaced by a file at the next save.
Result<std::filesystem::path> real_state_file(const std::filesystem::path& file) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit on the links of one path
  std::filesystem::path at = file;
  std::vector<std::filesystem::path> folders;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return file;  // a link without a target
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISREG(st.st_mode)) return file;
      break;
    }
    if (links == kMaxLinks) return error(os_error(ELOOP));
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(at, ec);
    if (ec) return error(ec.message());
    at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
    folders.push_back(at.parent_path().empty() ? std::filesystem::path(".") : at.parent_path());
  }
  if (file != fallback_path()) {
    for (const auto& folder : folders) {
      if (auto r = fw::check_users_dir(folder); !r) return Error{r.error()};
    }
  }
  return at;
}

template <typename T>
Result<void> assign(Result<T> read, T& into) {
  if (!read) return Error{read.error()};
  into = *read;
  return {};
}

}  // namespace

std::filesystem::path state_file_path(fw::AppHandle& app) {
  if (auto root = config_root()) return *root / app.identifier() / kFileName;
  return fallback_path();
}

Result<DotPosition> read_dot_position(const json::Value& value) {
  DotPosition position;
  auto r = json::read_record(
      value, "DotPosition",
      {
          {"x", true, [&](const json::Value& v) { return assign(json::read_i32(v), position.x); }},
          {"y", true, [&](const json::Value& v) { return assign(json::read_i32(v), position.y); }},
          {"monitor", false, [&](const json::Value& v) { return assign(json::read_u64(v), position.monitor); }},
          {"scale", false, [&](const json::Value& v) { return assign(json::read_f64(v), position.scale); }},
      });
  if (!r) return Error{r.error()};
  return position;
}

std::optional<NimraState> parse_state(std::string_view bytes) {
  if (bytes.size() > kMaxStateFileBytes) return std::nullopt;
  auto document = json::parse(bytes);  // UTF-8, one value, only JSON whitespace around it
  if (!document) return std::nullopt;
  NimraState state;
  auto r = json::read_record(
      *document, "NimraState",
      {
          {"dot_position", false,
           [&](const json::Value& v) -> Result<void> {
             if (v.kind == json::Value::Kind::Null) {
               state.dot_position.reset();
               return {};
             }
             auto position = read_dot_position(v);
             if (!position) return Error{position.error()};
             state.dot_position = *position;
             return {};
           }},
          {"dot_enabled", false, [&](const json::Value& v) { return assign(json::read_bool(v), state.dot_enabled); }},
      });
  if (!r) return std::nullopt;
  return state;
}

std::string format_state(const NimraState& state) {
  std::string out = "{\n";
  if (state.dot_position) {
    const auto& p = *state.dot_position;
    out += fmt::format(
        "  \"dot_position\": {{\n"
        "    \"x\": {},\n"
        "    \"y\": {},\n"
        "    \"monitor\": {},\n"
        "    \"scale\": {}\n"
        "  }},\n",
        p.x, p.y, p.monitor, format_scale(p.scale));
  } else {
    out += "  \"dot_position\": null,\n";
  }
  out += fmt::format("  \"dot_enabled\": {}\n}}", state.dot_enabled ? "true" : "false");
  return out;
}

namespace {

NimraState load_state_at(const std::filesystem::path& path) {
  if (!check_state_folder(path)) return {};
  auto real = real_state_file(path);
  if (!real) return {};
  auto bytes = read_small_file(*real);
  if (!bytes) return {};
  return parse_state(*bytes).value_or(NimraState{});
}

Result<void> save_state_at(const std::filesystem::path& path, const NimraState& state) {
  const auto folder = path.parent_path();
  if (auto r = make_folders(folder); !r) return error("could not create config dir: " + r.error());
  if (auto r = check_state_folder(path); !r) return error("could not create config dir: " + r.error());
  auto real = real_state_file(path);
  if (!real) return error("could not create config dir: " + real.error());
  // The file may be the user's own (a link's target, or in a folder they linked): the saved
  // one keeps the mode the old one had.
  std::optional<mode_t> keep_mode;
  if (struct stat st {}; ::stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    keep_mode = st.st_mode & 0777;
  }
  const std::string text = format_state(state);
  if (auto r = replace_file(*real, text, keep_mode); !r) return error("could not write state: " + r.error());
  return {};
}

}  // namespace

NimraState load_state(fw::AppHandle& app) {
  return load_state_at(state_file_path(app));
}

Result<void> save_state(fw::AppHandle& app, const NimraState& state) {
  return save_state_at(state_file_path(app), state);
}

Result<void> update_state_at(const std::filesystem::path& path, const std::function<void(NimraState&)>& change) {
  static std::mutex writers;
  std::lock_guard lock(writers);
  NimraState state = load_state_at(path);
  change(state);
  return save_state_at(path, state);
}

Result<void> update_state(fw::AppHandle& app, const std::function<void(NimraState&)>& change) {
  return update_state_at(state_file_path(app), change);
}

Result<void> persist_dot_position(fw::AppHandle& app, const DotPosition& position) {
  return update_state(app, [&](NimraState& state) { state.dot_position = position; });
}

}  // namespace nimra::state
