#pragma once

// The colour of an opaque page before it has painted anything of its own: the background the
// application's stylesheet gives the page's body (the stock theme's `--bg`). A window has it
// from its very first frame, in the X window's background, the toolkit's and the web view's,
// so that nothing of the toolkit's own grey reaches the screen while the page loads.

#include <gtk/gtk.h>

namespace nimra::fw {

inline constexpr GdkRGBA kOpaquePageBackground{0x08 / 255.0, 0x0e / 255.0, 0x0a / 255.0, 1.0};
inline constexpr const char kOpaquePageBackgroundCss[] = "#080e0a";

}  // namespace nimra::fw
