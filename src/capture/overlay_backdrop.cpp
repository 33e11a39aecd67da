#include "capture/overlay_backdrop.h"

namespace nimra::capture {

OverlayBackdrop choose_overlay_backdrop(bool compositor_present, bool wayland_session) {
  if (wayland_session || !compositor_present) return OverlayBackdrop::StillPicture;
  return OverlayBackdrop::LiveDesktop;
}

}  // namespace nimra::capture
