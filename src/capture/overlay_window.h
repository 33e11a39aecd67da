#pragma once

// The selection overlay: a transparent, undecorated, always-on-top window over the whole
// desktop box, made on demand and destroyed after each selection.

#include "common/result.h"
#include "framework/app.h"

namespace nimra::capture {

// The window settings for a desktop box (physical pixels).
fw::WindowSpec overlay_window_spec(int32_t x, int32_t y, uint32_t width, uint32_t height);

// Shows and focuses the overlay when it exists; otherwise creates it over the desktop box.
// Errors: the desktop box's own text, or "could not open the selection overlay: {}".
Result<void> open_selection_overlay(fw::AppHandle& app);

}  // namespace nimra::capture
