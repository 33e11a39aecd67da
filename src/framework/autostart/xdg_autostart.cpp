#include "framework/autostart/xdg_autostart.h"

#include "common/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace nimra::fw {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

// Writes all of `text` to `fd`, retrying interrupted and short writes.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // An interrupted write has written nothing, so the same text is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of zero sets no errno, and the caller reports errno, so it needs a value here.
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Creates every missing folder of `dir`, new ones private to the user.
Result<void> make_folders(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // EEXIST is the normal case for the upper folders, but it also comes back for a plain file of
    // that name. The stat after the loop therefore checks that the last part is a folder.
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return error(fmt::format("could not create {}: {}", partial.string(), errno_text(errno)));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return error(fmt::format("could not open {}: {}", dir.string(), errno_text(errno)));
  if (!S_ISDIR(st.st_mode)) return error(fmt::format("could not create {}: {}", dir.string(), errno_text(ENOTDIR)));
  return {};
}

Result<void> write_atomically(const fs::path& target, std::string_view text) {
  const fs::path dir = target.parent_path();
  if (auto r = make_folders(dir); !r) return r;
  // The temporary file sits beside the target because rename works only within one file system.
  // For app.desktop the template is .app.desktop.XXXXXX, so a leftover does not end in .desktop
  // and is not taken for an entry.
  std::string templ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkostemp writes the chosen name over the X characters, so it needs a writable buffer that ends
  // in a null byte.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return error(fmt::format("could not write {}: {}", target.string(), errno_text(errno)));
  // Takes the error by value because close and unlink may overwrite errno before the message is
  // built.
  auto fail = [&](int err) -> Result<void> {
    ::close(fd);
    ::unlink(name.data());
    return error(fmt::format("could not write {}: {}", target.string(), errno_text(err)));
  };
  // Entries are readable by the session's launcher like any other desktop file.
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  if (!write_all(fd, text)) return fail(errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (::fsync(fd) != 0) return fail(errno);
  // After a failed close the descriptor must not be closed again, as its number may already belong
  // to another file, so this path does not go through fail.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.data());
    return error(fmt::format("could not write {}: {}", target.string(), errno_text(err)));
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.data());
    return error(fmt::format("could not write {}: {}", target.string(), errno_text(err)));
  }
  return {};
}

// The result is a view into the argument, which must outlive it. A carriage return is dropped only
// at the end, where a line from a CRLF file leaves one after getline.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// When the environment gives no configuration folder at all, every operation answers why.
class UnavailableAutostart : public Autostart {
 public:
  explicit UnavailableAutostart(std::string why) : why_(std::move(why)) {}
  Result<void> enable() override { return error(why_); }
  Result<void> disable() override { return error(why_); }
  Result<bool> is_enabled() override { return error(why_); }

 private:
  std::string why_;
};

class AutostartPlugin : public Plugin {
 public:
  std::string_view name() const override { return "autostart"; }
  void setup(AppHandle& app) override {
    auto home = xdg_config_home();
    if (!home) {
      // A missing folder does not fail the setup: whoever looks up Autostart still finds one, and
      // its calls return the cause.
      app.manage<Autostart>(std::make_shared<UnavailableAutostart>(home.error()));
      return;
    }
    // With HOME=/home/u, no XDG_CONFIG_HOME and the identifier org.example.app, the entry is
    // /home/u/.config/autostart/org.example.app.desktop. The path is fixed here, while
    // current_executable is passed uncalled.
    app.manage<Autostart>(std::make_shared<XdgAutostart>(*home / "autostart" / (app.identifier() + ".desktop"), "Nimra",
                                                         current_executable));
  }
  // Pages never reach this facility directly; the shell's own commands drive it.
  bool handle(AppHandle&, std::string_view, InvokeRequest&) override { return false; }
};

}  // namespace

XdgAutostart::XdgAutostart(fs::path entry, std::string app_name, std::function<Result<std::string>()> executable)
    : entry_(std::move(entry)), app_name_(std::move(app_name)), executable_(std::move(executable)) {}

Result<void> XdgAutostart::enable() {
  // Path and Exec value are settled before anything is written, so a failure in either leaves an
  // existing entry as it was.
  auto program = executable_();
  if (!program) return error(program.error());
  auto exec = desktop_exec_value(*program);
  if (!exec) return error(exec.error());
  return write_atomically(entry_, autostart_entry_text(app_name_, *exec));
}

Result<void> XdgAutostart::disable() {
  // An entry that is already gone counts as success, so disabling twice is fine.
  if (::unlink(entry_.c_str()) == 0 || errno == ENOENT) return {};
  return error(fmt::format("could not remove {}: {}", entry_.string(), errno_text(errno)));
}

Result<bool> XdgAutostart::is_enabled() {
  const int fd = ::open(entry_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // ENOTDIR means that a parent in the path is a plain file, so no entry can exist there; that
    // is a plain "no" and not an error.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return error(fmt::format("could not read {}: {}", entry_.string(), errno_text(errno)));
  }
  std::string text;
  char buf[4096];
  // An entry is a few hundred bytes; anything far larger is not ours to trust.
  constexpr size_t kLimit = 1 << 20;
  // The size is tested before each read, so the text can pass kLimit by at most one buffer.
  while (text.size() <= kLimit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return error(fmt::format("could not read {}: {}", entry_.string(), errno_text(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return autostart_entry_active(text);
}

Result<fs::path> xdg_config_home() {
  // An empty or relative value counts as unset and falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home) / ".config";
  return error("no configuration folder: neither XDG_CONFIG_HOME nor HOME names one");
}

Result<std::string> current_executable() {
  std::error_code ec;
  // On failure read_symlink returns an empty path and sets ec, so converting before the check does
  // no harm.
  std::string path = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return error(fmt::format("could not find the program's path: {}", ec.message()));
  // After an update replaced the file under us the link reads "<path> (deleted)"; the new
  // program sits at the plain path.
  constexpr std::string_view kDeleted = " (deleted)";
  // The suffix is cut only when no file has the full name, so a program really called "app
  // (deleted)" keeps its path. Otherwise "/opt/app (deleted)" becomes "/opt/app".
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted) && !fs::exists(path, ec)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

// Applies two layers of escapes, in the reverse of the order in which a reader undoes them. The
// path /a$b is first quoted as "/a\$b" and then written as "/a\\$b"; a single backslash in the
// path ends up as four.
Result<std::string> desktop_exec_value(std::string_view program) {
  if (program.empty()) return error("the program's path is empty");
  if (!valid_utf8(program)) return error("the program's path is not valid UTF-8");
  // Quoting first: inside double quotes the desktop-entry format (like sh) takes `"`, "`", "$"
  // and "\" only after a backslash.
  std::string quoted = "\"";
  for (char c : program) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
    // characters, where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return error("the program's path holds a control character");
    }
    // The format writes it "%%", but GLib's launcher looks the raw word up as the program
    // before undoing that, finds no such file and refuses the whole entry.
    if (c == '%') return error("the program's path holds a \"%\", which the session's launcher cannot start");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Then the layer that is undone before the quoting: the value itself is a string with its
  // own escapes.
  std::string out;
  out.reserve(quoted.size() + 8);
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Both values go in as they stand, so exec_value must already carry the escapes of
// desktop_exec_value and app_name must hold no line break.
std::string autostart_entry_text(std::string_view app_name, std::string_view exec_value) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      app_name, exec_value);
}

// An entry counts as active unless a key in its main group switches it off; the first such key
// decides. Values are compared exactly, so only lowercase "true" and "false" have an effect.
bool autostart_entry_active(std::string_view text) {
  bool in_main_group = false;
  std::istringstream lines{std::string(text)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header ends the main group, so a Hidden key under an action's group is
      // ignored.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Trimming both sides of the sign makes "Hidden = true" read the same as "Hidden=true".
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::unique_ptr<Plugin> make_autostart_plugin() {
  return std::make_unique<AutostartPlugin>();
}

}  // namespace nimra::fw
