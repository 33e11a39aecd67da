#pragma once

// The display name of a program from its freedesktop desktop entry.

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace nimra::capture {

struct ProgramIdentity {
  std::string wm_class;     // WM_CLASS class ("XTerm")
  std::string wm_instance;  // WM_CLASS instance ("xterm")
  std::string executable;   // file name of the executable ("xterm")
};

// The `Name` of the first application entry that matches, trying in turn: an entry whose
// StartupWMClass is the window's class or instance; an entry whose file is named after them
// (case-insensitively); an entry whose Exec runs the executable. Directories are searched in
// the order given, an entry of an earlier one hiding one of the same id in a later one;
// entries marked Hidden, and types other than Application, do not count.
std::optional<std::string> desktop_entry_name(const ProgramIdentity& program,
                                              const std::vector<std::filesystem::path>& application_dirs);

// Starts reading the entries of `application_dirs` on a thread of its own, the first time only:
// the first capture's lookup, which comes after the window's picture, then finds them read, or
// waits for the rest of the reading, instead of reading them all itself.
// Ready once they are read; not valid when they were asked for before.
std::shared_future<void> read_desktop_entries_ahead(std::vector<std::filesystem::path> application_dirs);

// $XDG_DATA_HOME/applications (default ~/.local/share) then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) with /applications.
std::vector<std::filesystem::path> application_dirs();

}  // namespace nimra::capture
