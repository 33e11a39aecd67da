/*
 * Answers StillPicture in each case; neither argument affects the choice.
 */
#include "capture/overlay_backdrop.h"

namespace nimra::capture {

OverlayBackdrop choose_overlay_backdrop(bool /*compositor_present*/, bool /*wayland_session*/) {
  return OverlayBackdrop::StillPicture;
}

}  // namespace nimra::capture
