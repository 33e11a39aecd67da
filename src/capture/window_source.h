#pragma once

// The seam between the active-window capture and the window system: the top-level windows
// front to back, the one in front, and what can be read of each. The X11 implementation is
// x11_windows; tests use fakes. Every reading can fail on its own (a window can go away at any
// moment), and failures are plain texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/screen_source.h"
#include "common/result.h"

namespace nimra::capture {

// A window's visible frame on the desktop (decorations included, no invisible borders).
struct WindowFrame {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const WindowFrame&) const = default;
};

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // Identifies the window to foreground_window().
  virtual uint64_t id() const = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<WindowFrame> frame() = 0;
  virtual Result<int64_t> process_id() = 0;
  virtual Result<bool> minimized() = 0;
  // The display name of the window's program.
  virtual Result<std::string> application_name() = 0;
  // The window as it draws itself, exactly its frame's size.
  virtual Result<RgbaImage> picture() = 0;
};

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The top-level windows worth considering, front to back (see keep_in_window_list).
  virtual Result<std::vector<std::shared_ptr<DesktopWindow>>> windows() = 0;
  // The id of the window the user works in now, or 0 when there is none.
  virtual Result<uint64_t> foreground_window() = 0;
};

// What the window list's filter knows of one top-level window. The kinds come from the
// window-type hints: tool windows (utility, toolbar, menus, tooltips, notifications), the
// desktop itself, and docks (panels and taskbars).
enum class WindowKind { Normal, Tool, Dock, Desktop };

struct WindowTraits {
  bool shown = false;  // mapped, or minimised (a minimised window is listed and then not chosen)
  WindowKind kind = WindowKind::Normal;
  std::optional<std::string> title;  // nullopt: could not be read
  std::optional<int64_t> process_id;
  std::optional<WindowFrame> frame;
};

// Whether a top-level window belongs in the list, in this order: shown; a tool window only
// with a title; not of this process; not the desktop nor a dock; a frame that can be read and
// is not empty. Docks stay out because, unlike a taskbar that carries no title, panels on X
// name themselves and would otherwise be pictured as the user's work.
bool keep_in_window_list(const WindowTraits& traits, int64_t own_process_id);

}  // namespace nimra::capture
