#include "capture/capture_sources.h"

#include <unistd.h>

#include "capture/x11_screen.h"
#include "capture/x11_windows.h"
#include "common/log.h"
#include "framework/x11_hooks.h"

namespace nimra::capture {

void manage_capture_sources(fw::AppHandle& app) {
  std::string display_name;
  if (fw::X11Hooks* hooks = app.x11(); hooks != nullptr && hooks->display() != nullptr) {
    display_name = DisplayString(hooks->display());
  }
  auto screen = std::make_shared<X11ScreenSource>(display_name);
  // Opened now rather than at the first capture: Xlib sets up its extension records for a
  // connection at first use without locks, and here nothing else is using Xlib on a worker.
  if (auto opened = screen->connection(); !opened) {
    log_err("screen capture unavailable: " + opened.error());
  }
  app.manage<ScreenSource>(screen);
  app.manage<WindowSource>(std::make_shared<X11WindowSource>(screen, ::getpid()));
}

}  // namespace nimra::capture
