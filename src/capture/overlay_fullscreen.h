#pragma once

// The overlay over the whole desktop in a Wayland session. The windows run on XWayland there,
// and the desktop's window manager places a window where it likes: GNOME's puts the overlay
// below its top bar, so the picture the overlay shows would be shifted against the screen
// coordinates a selection is cut by. Asked for full screen over every monitor, the window
// covers the desktop box exactly, and the picture lies where its pixels are.

#include "framework/app.h"

namespace nimra::capture {

// From now on, each time the overlay window maps, asks the window manager to make it full
// screen over all monitors (_NET_WM_STATE_FULLSCREEN, _NET_WM_FULLSCREEN_MONITORS). Does
// nothing outside a Wayland session or without the framework's X connection; a second call
// adds nothing. Main thread.
void keep_overlay_fullscreen(fw::AppHandle& app);

}  // namespace nimra::capture
