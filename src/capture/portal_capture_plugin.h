#pragma once

// In a Wayland session, replaces the application's managed ScreenSource and WindowSource with
// the portal's (portal_screen.h) when the desktop offers the Screenshot portal. Elsewhere, or
// without that portal, the X11 sources stay.

#include <memory>

#include "framework/plugin.h"

namespace nimra::capture {

std::unique_ptr<fw::Plugin> make_portal_capture_plugin();

}  // namespace nimra::capture
