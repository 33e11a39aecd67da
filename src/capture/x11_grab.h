#pragma once

// Copying pixels off an X drawable: MIT-SHM where the server takes our segment, else a plain
// GetImage; either way only the rectangle asked for, converted to RGBA by the visual's masks.

#include <X11/Xlib.h>

#include <cstdint>

#include "capture/screen_source.h"
#include "capture/x11_connection.h"
#include "common/result.h"

namespace nimra::capture::x11 {

// (x, y, width, height) of `drawable`, which must lie inside it; `visual` and `depth` are the
// drawable's. The session is held by the caller. The error is the X error's description.
Result<RgbaImage> grab(Connection::Session& session, Drawable drawable, Visual* visual, int depth, int x, int y,
                       uint32_t width, uint32_t height);

}  // namespace nimra::capture::x11
