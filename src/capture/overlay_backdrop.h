#pragma once

// What the selection overlay shows under its dimmed layer. A see-through window needs a
// compositing manager; without one its clear pixels are black, the user sees nothing to select
// and a capture would picture the overlay itself. So the overlay shows a picture of the screen
// taken before it maps, and the selection is cut from that picture. A Wayland session takes
// the picture too: the windows stay on XWayland, where what lies under a window cannot be read
// back while it is shown. With a compositing manager the picture is taken as well: the window
// then shows the dimmed screen from the moment it maps (as its X background) instead of waiting
// for its page to paint the tint, and a selection never has to wait for the compositor to take
// the layer off the screen before it is read back.

namespace nimra::capture {

enum class OverlayBackdrop { LiveDesktop, StillPicture };

OverlayBackdrop choose_overlay_backdrop(bool compositor_present, bool wayland_session);

}  // namespace nimra::capture
