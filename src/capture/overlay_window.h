#pragma once

// The selection overlay: a transparent, undecorated, always-on-top window over the whole
// desktop box, made on demand and destroyed after each selection.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/desktop_box.h"
#include "capture/still_screen.h"
#include "common/result.h"
#include "framework/app.h"

namespace nimra::capture {

// The window settings for a desktop box (physical pixels).
fw::WindowSpec overlay_window_spec(int32_t x, int32_t y, uint32_t width, uint32_t height);

using OverlayOpened = std::function<void(Result<void>)>;

// Shows and focuses the overlay when it exists; otherwise creates it over the desktop box,
// with a picture of the desktop box held until the overlay window goes (choose_overlay_backdrop).
// On an X server whose pictures the ScreenSource reads back, the window maps with the screen
// copied on the server as its backdrop, and the picture is read back from that copy when it
// is first asked for (overlay_still_picture). Otherwise
// the picture is taken first, through the managed ScreenSource (or its AsyncPicture, whose
// answer comes later). `done` runs once, on the main thread, when the overlay is open or could
// not be: calls made while the picture is on its way join it, and the first one answered
// creates the window. Errors: the desktop box's own text, or "could not open the selection
// overlay: {}". Main thread.
void open_selection_overlay(fw::AppHandle& app, OverlayOpened done);
// Gets the overlay ready for the open_overlay that a press of the capture hotkey brings from the
// pages, before they have answered: on an X server whose pictures the ScreenSource reads back,
// the window is made over the screen as it is at the press, hidden, its page not loaded yet, so
// that the pages' first open_overlay only shows it. Nothing happens when an overlay exists or
// the picture comes some other way. Not shown within a few seconds (no page asked), it is
// closed unseen; a failure is left to the open_overlay that follows. Main thread.
void prepare_selection_overlay(fw::AppHandle& app);
// A press of the capture hotkey: the overlay is on screen at once, made over the screen as it
// is at the press, without waiting for the pages' open_overlay, which find it open. `done` as
// for open_selection_overlay. Main thread.
void open_selection_overlay_at_press(fw::AppHandle& app, OverlayOpened done);
// The same for a caller that has no one to answer later (the tray): an outcome known at once
// is answered; one that comes later is logged when it is a failure.
Result<void> open_selection_overlay(fw::AppHandle& app);

// The one step that makes the window, over `box`, with `still` as its picture (nullptr: the
// live desktop). "could not open the selection overlay: {}" when the framework cannot.
Result<void> create_overlay_window(fw::AppHandle& app, const DesktopBox& box, std::shared_ptr<StillScreen> still);

// The still picture that the next overlay or a region capture is cut from, taken now or joined
// while one is on its way; see still_request.h. Main thread.
void take_overlay_picture(fw::AppHandle& app, std::function<void(Result<std::shared_ptr<StillScreen>>)> done);

// The picture the open overlay shows, or nullptr while it shows the live desktop. A picture
// still on the display server is read now; when that fails, the overlay is closed and the
// error is answered ("screen capture failed: {}"). Main thread.
Result<std::shared_ptr<StillScreen>> overlay_still_picture(fw::AppHandle& app);
// Lets go of that picture (the overlay is being closed).
void drop_overlay_still(fw::AppHandle& app);

// Closes the overlay, if one is open, and lets go of its picture; every window hears that the
// selection is over (kSelectionEnded), once per overlay. Main thread.
void close_selection_overlay(fw::AppHandle& app);
// A window (its label; "" for the shell's own, the tray) asked for the open overlay.
void note_overlay_asked(fw::AppHandle& app, const std::string& label);
// A window's request gave up waiting: the overlay is closed unless another window has asked
// for it since that one last did.
void close_overlay_asked_by(fw::AppHandle& app, const std::string& label);
// Whether the overlay of the last capture hotkey press has come and gone: a page that answers
// that press only now finds the selection over. Main thread.
bool press_selection_ended(fw::AppHandle& app);
// Whether the open overlay has a backdrop of the X server's, on which a hint kept from its
// page is laid before the map (see overlay_hint.h); whether it shows one; and the key of the
// hint kept for the next overlays. Main thread.
struct OverlayHintState {
  bool keeps = false;
  bool laid = false;
  std::optional<std::string> key;
};
OverlayHintState overlay_hint_state(fw::AppHandle& app);
// The overlay's page draws its own hint from now on: the one laid on the backdrop is taken off.
// With `picture`, the page's hint as it is drawn now in that area (physical pixels of the
// overlay) is pictured first and kept for the next overlays under `key`. `done` runs once, on
// the main thread; an error when the picture could not be taken or holds more than the hint.
struct OverlayHintPicture {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  std::string key;
};
void picture_overlay_hint(fw::AppHandle& app, std::optional<OverlayHintPicture> picture, OverlayOpened done);
// The overlay's page listens for the user's keys and pointer now: it is handed what reached
// its window before (an Escape meanwhile has closed it already). Main thread.
void overlay_page_listens(fw::AppHandle& app);

}  // namespace nimra::capture
