#pragma once

// The bodies of the shell's commands that are not another module's routine: each takes the
// application handle and the arguments already read, and answers what the command answers
// (compact JSON text for record answers, a Result whose error is the command's error text).
// The dispatcher (commands.h) only reads arguments, calls one of these and writes the answer.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/records.h"
#include "capture/screen_source.h"
#include "common/result.h"
#include "framework/app.h"
#include "state/state_file.h"

namespace nimra::lib {

// open_chat: show, un-minimise and focus the chat window.
void open_chat(fw::AppHandle& app);
// hide_panel.
void hide_panel(fw::AppHandle& app);
// toggle_panel: hides a visible panel, otherwise opens it beside the dot.
void toggle_panel(fw::AppHandle& app);

// finish_selection: broadcast nimra://selection with the payload as read (written back in its
// one compact form), close the overlay, open the panel, in this order.
void finish_selection(fw::AppHandle& app, const capture::SelectionPayload& payload);
// close_overlay and cancel_selection: closes (destroys) the overlay window when there is one.
void close_overlay_window(fw::AppHandle& app);

// capture_region: the capture of `region` on the main thread, answered as {"image","width",
// "height"} with the requested size, or the capture's error text unchanged.
Result<std::string> capture_region_answer(fw::AppHandle& app, const capture::Region& region);
// What the overlay page shows under its layer: {"still": false} for the live desktop, or
// {"still": true, "image": base64 PNG of the desktop box} while the overlay holds a picture.
// Only the overlay window is given the picture.
Result<std::string> overlay_backdrop_answer(fw::AppHandle& app, std::string_view window_label);
// list_monitors: the JSON array of MonitorInfo, or "could not enumerate monitors: {}".
Result<std::string> list_monitors_answer(fw::AppHandle& app);

// notify_user: `done` gets "could not show a notification: {}" when it cannot be shown. The
// service is asked without holding the main thread; `done` runs once, on the main thread.
void show_notification(fw::AppHandle& app, std::string_view title, std::string_view body,
                       std::function<void(Result<void>)> done);

// autostart_enabled (and app_status's "autostart"): false whenever the facility cannot say.
bool query_autostart(fw::AppHandle& app);
// set_autostart: the state read back after the change (false when that read fails), or
// "could not change autostart: {}".
Result<bool> change_autostart(fw::AppHandle& app, bool enabled);

// dot_enabled: the state file's switch (false without a readable file).
bool dot_enabled(fw::AppHandle& app);
// load_dot_position: the stored position as compact JSON, or "null".
std::string load_dot_position_answer(fw::AppHandle& app);
// save_dot_position: stores it; a failed save is logged, never answered.
void save_dot_position(fw::AppHandle& app, const state::DotPosition& position);
// set_dot_enabled: the dot switch; a failed save is logged, never answered.
void set_dot_enabled(fw::AppHandle& app, bool enabled);

// nimra_focused: whether chat, panel or dashboard has the keyboard focus.
bool any_window_focused(fw::AppHandle& app);
// voice_state and voice_done: the push-to-talk state under its lock.
bool voice_state();
void finish_voice();
// quit_nimra: asks the application to exit with 0.
void quit_app(fw::AppHandle& app);

// app_status: {"arch","autostart","hotkeys","platform","version"}, keys sorted.
Result<std::string> app_status_report(fw::AppHandle& app);

// The compact writer of load_dot_position's answer: x, y, monitor, scale (null when the
// scale is not finite, which JSON cannot hold).
std::string write_dot_position(const state::DotPosition& position);

}  // namespace nimra::lib
