#pragma once

// The WindowSource of the X server, on the capture module's own connection (shared with the
// screen source). With an EWMH window manager: its stacking list front to back, its active
// window, the frame extents it reports. Without one: the root window's children front to back
// (override-redirect popups left out) and the input focus. A window's picture comes from the
// Composite extension when the window is redirected (a compositing manager runs), so a covered
// window is pictured as it draws itself; otherwise it is the frame's area of the screen.

#include <memory>

#include "capture/window_source.h"
#include "capture/x11_screen.h"

namespace nimra::capture {

class X11WindowSource : public WindowSource {
 public:
  X11WindowSource(std::shared_ptr<X11ScreenSource> screen, int64_t own_process_id);

  Result<std::vector<std::shared_ptr<DesktopWindow>>> windows() override;
  Result<uint64_t> foreground_window() override;

 private:
  std::shared_ptr<X11ScreenSource> screen_;
  int64_t own_process_id_;
};

// COMPOUND_TEXT as UTF-8: Latin-1 and embedded UTF-8 segments are decoded, characters of
// other sets become U+FFFD.
std::string compound_text_to_utf8(std::string_view text);

}  // namespace nimra::capture
