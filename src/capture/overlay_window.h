#pragma once

// The selection overlay: a transparent, undecorated, always-on-top window over the whole
// desktop box, made on demand and destroyed after each selection.

#include <memory>

#include "capture/desktop_box.h"
#include "capture/still_screen.h"
#include "common/result.h"
#include "framework/app.h"

namespace nimra::capture {

// The window settings for a desktop box (physical pixels).
fw::WindowSpec overlay_window_spec(int32_t x, int32_t y, uint32_t width, uint32_t height);

// Makes the overlay window over `box`. With a picture of the screen (the overlay shows one) the
// window is mapped only once the screen, dimmed as the page dims it, is its background, so from
// its first frame on it shows the dimmed screen, never black or an empty page.
Result<std::shared_ptr<fw::Window>> create_overlay_window(fw::AppHandle& app, const DesktopBox& box,
                                                          const StillScreen* still);

// Shows and focuses the overlay when it exists; otherwise creates it over the desktop box.
// Without a compositing manager (choose_overlay_backdrop) a picture of the desktop box is
// taken first, through the managed ScreenSource, and held until the overlay window goes.
// Errors: the desktop box's own text, or "could not open the selection overlay: {}".
Result<void> open_selection_overlay(fw::AppHandle& app);

// The picture the open overlay shows, or nullptr while it shows the live desktop.
std::shared_ptr<StillScreen> overlay_still_picture(fw::AppHandle& app);
// Lets go of that picture (the overlay is being closed).
void drop_overlay_still(fw::AppHandle& app);

}  // namespace nimra::capture
