#pragma once

// The overlay over the whole desktop in a Wayland session. The windows run on XWayland there,
// and the desktop's window manager places a window where it likes: GNOME's puts the overlay
// below its top bar, so the picture the overlay shows would be shifted against the screen
// coordinates a selection is cut by. Asked for full screen over every monitor, the window
// covers the desktop box exactly, and the picture lies where its pixels are.

#include <string_view>

#include "framework/app.h"

namespace nimra::capture {

// From now on, each time the overlay window maps, asks the window manager to make it full
// screen over all monitors (_NET_WM_STATE_FULLSCREEN, _NET_WM_FULLSCREEN_MONITORS). Does
// nothing outside a Wayland session or without the framework's X connection; a second call
// adds nothing. Main thread.
void keep_overlay_fullscreen(fw::AppHandle& app);

// How the overlay shown with its picture from the map is handed to the desktop's window
// manager, so that it is on screen whole in the frame it maps, with no animation of its coming.
enum class OverlayMapping {
  Managed,  // as any window, asked for full screen once it maps
  // Past the window manager (WindowSpec::unmanaged), in a Wayland session under GNOME's
  // (mutter's): it animates the map of every normal window and each change to full screen, keeps
  // a managed window that is not full screen below its top bar, and takes an override-redirect
  // window of a monitor's size for a full-screen one. There the shell hears its hotkeys only
  // while one of its own X windows has the focus, so the X server has the keyboard at the press
  // and the overlay can take it.
  Unmanaged
};

// The mapping in a session whose window manager calls itself `wm_name`.
OverlayMapping overlay_mapping(bool wayland, std::string_view wm_name);
// The same for the session the shell runs in (the name the window manager gives its
// _NET_SUPPORTING_WM_CHECK window). Main thread.
OverlayMapping overlay_mapping(fw::AppHandle& app);

}  // namespace nimra::capture
