#pragma once

// Puts the X11 screen and window sources into the application's managed state, where the
// commands, the placement of the dot and panel, the overlay and the active-window capture
// find them (app.state<capture::ScreenSource>(), app.state<capture::WindowSource>()).
// Call once on the main thread while the application is assembled: the capture connection is
// opened here, on the same display as the framework's.

#include "framework/app.h"

namespace nimra::capture {

void manage_capture_sources(fw::AppHandle& app);

}  // namespace nimra::capture
