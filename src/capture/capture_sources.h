#pragma once

// The capture's platform sources for the application's managed state, where the commands, the
// placement of the dot and panel, the overlay and the active-window capture find them
// (app.state<capture::ScreenSource>(), app.state<capture::WindowSource>()). Both share one X
// connection of the capture module's own, apart from the framework's.

#include <memory>

#include "capture/screen_source.h"
#include "capture/window_source.h"

namespace nimra::capture {

struct CaptureSources {
  std::shared_ptr<ScreenSource> screen;
  std::shared_ptr<WindowSource> windows;
};

// Sources on $DISPLAY (the display the framework opens too). Call on the main thread while the
// application is assembled: the connection is opened here, before any worker can use it, since
// Xlib sets up a connection's extension records without locks at their first use.
CaptureSources make_x11_capture_sources();

}  // namespace nimra::capture
