#pragma once

// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
// Registering writes the entry atomically (a temporary file in the same folder, synced, then
// renamed over the old one), so a session that logs in while we write never sees half an
// entry; unregistering removes it. The entry runs the program's own executable, quoted so that
// any install path (spaces, quotes, "$", backslashes) reaches exec unchanged.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/autostart/autostart.h"
#include "framework/plugin.h"

namespace nimra::fw {

class XdgAutostart : public Autostart {
 public:
  // `entry` is the full path of the .desktop file; `executable` answers the program to run at
  // login (asked at each registration, so a moved installation registers its new place).
  XdgAutostart(std::filesystem::path entry, std::string app_name, std::function<Result<std::string>()> executable);

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  const std::filesystem::path& entry_path() const { return entry_; }

 private:
  std::filesystem::path entry_;
  std::string app_name_;
  std::function<Result<std::string>()> executable_;
};

// The folder that XDG calls the user's configuration home: $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config.
Result<std::filesystem::path> xdg_config_home();

// The running program's path, from /proc/self/exe.
Result<std::string> current_executable();

// The Exec value that runs `program` with no arguments: the path quoted as one argument, with
// the string escapes of the desktop-entry format applied. Refuses paths that the format cannot
// carry (invalid UTF-8, control characters other than tab, CR and LF) and paths with a "%",
// which GLib's launcher does not start.
Result<std::string> desktop_exec_value(std::string_view program);

// The whole entry text.
std::string autostart_entry_text(std::string_view app_name, std::string_view exec_value);

// Whether an entry's text still asks to be started (not Hidden, not switched off by the
// desktop's session settings).
bool autostart_entry_active(std::string_view text);

// The facility as the application attaches it: at setup it puts an XdgAutostart for the
// application's identifier under managed state (fw::Autostart). No page may call it.
std::unique_ptr<Plugin> make_autostart_plugin();

}  // namespace nimra::fw
