#include "hotkeys/hotkey_handler.h"

#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "capture/capture_failure.h"
#include "common/log.h"
#include "capture/overlay_window.h"
#include "capture/still_request.h"
#include "events/shell_events.h"
#include "hotkeys/look_action.h"
#include "hotkeys/push_to_talk.h"
#include "windows/dashboard_window.h"
#include "windows/placement.h"

namespace nimra::hotkeys {
namespace {

// A held key repeats its press; the broadcast actions act once per press, so the actions whose
// key is down are remembered until their release.
class HeldActions {
 public:
  // True when this press is the first since the action's last release.
  bool press(const std::string& action) {
    std::lock_guard lock(mutex_);
    return held_.insert(action).second;
  }
  void release(const std::string& action) {
    std::lock_guard lock(mutex_);
    held_.erase(action);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> held_;
};

HeldActions& held_actions() {
  static HeldActions held;
  return held;
}

void start_look_action(fw::AppHandle& app) {
  try {
    std::thread([&app] { run_look_action(app); }).detach();
  } catch (const std::system_error&) {
    // No thread for this press: the look action is skipped; the next press tries again.
  }
}

// Whether the panel's page has had the voice events for a hold's time by now. One that
// subscribed later than that (it was still loading at the press) got the start just now, or
// not yet, and its recording would be dropped as too short.
bool panel_listened(fw::AppHandle& app) {
  const auto hearing = app.page_hears_for("panel", events::kVoice);
  return hearing && *hearing >= kHoldToTalk;
}

void push_to_talk(fw::AppHandle& app, ShortcutState state, const std::function<Clock::time_point()>& now) {
  const bool listened = state == ShortcutState::Released ? panel_listened(app) : true;
  VoiceOutcome outcome;
  {
    auto voice = lock_voice_state();
    outcome = push_to_talk_step(*voice, state, now(), listened);
  }
  // Broadcasts and the panel happen outside the lock: the panel's own voice_state and
  // voice_done commands take it.
  if (outcome == VoiceOutcome::None) return;
  (void)events::emit_hotkey(app, "panel", /*shell_acted=*/true);
  windows::open_quick_panel(app);
  (void)events::emit_string(app, events::kVoice, outcome == VoiceOutcome::Start ? "start" : "stop");
}

}  // namespace

void handle_hotkey_using(fw::AppHandle& app, const Shortcut& shortcut, ShortcutState state,
                         const std::function<Clock::time_point()>& now) {
  const auto binding = find_binding(hotkey_table(), shortcut);
  if (!binding) return;
  const std::string& action = binding->action;
  if (action == "panel") {
    push_to_talk(app, state, now);
    return;
  }
  if (state == ShortcutState::Released) {
    held_actions().release(action);
    return;
  }
  if (!held_actions().press(action)) return;
  // The shell shows the dashboard and runs the look itself; a capture needs a page's
  // selection request, and a kill a page's request to the backend.
  (void)events::emit_hotkey(app, action, /*shell_acted=*/action == "dashboard" || action == "look");
  if (action == "dashboard") {
    windows::open_dashboard_window(app, std::nullopt);
  } else if (action == "capture") {
    // Shown now, or where the desktop takes the picture (a Wayland session's portal) once it has
    // come: the pages' open_overlay, answering the broadcast, join it.
    const bool from_desktop = app.state<capture::AsyncPicture>() != nullptr;
    capture::open_selection_overlay_at_press(app, [&app, from_desktop](Result<void> opened) {
      if (opened) return;
      // There a failure would reach only the pages' logs: the user is told.
      if (from_desktop) return capture::tell_capture_failed(app, capture::kCaptureFailedTitle, opened.error());
      log_err(opened.error());
    });
  } else if (action == "look") {
    start_look_action(app);
  }
}

void handle_hotkey(fw::AppHandle& app, const Shortcut& shortcut, ShortcutState state, Clock::time_point when) {
  handle_hotkey_using(app, shortcut, state, [when] { return when; });
}

}  // namespace nimra::hotkeys
