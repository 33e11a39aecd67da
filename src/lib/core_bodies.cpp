/*
 * Carries out commands by calling the window, capture, state, hotkey and desktop-service routines
 * and shaping what they return into an answer. Nothing is kept here between calls: windows, the
 * screen source, the notifier and autostart are looked up through the application handle each
 * time, and the code copes with one being absent. Where the command can answer a failure it is
 * passed on as a Result; elsewhere it becomes a plain false, a log line or nothing.
 */
#include "lib/core_bodies.h"

#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "capture/base64.h"
#include "capture/overlay_window.h"
#include "capture/record_writers.h"
#include "capture/region_capture.h"
#include "common/log.h"
#include "events/shell_events.h"
#include "framework/autostart/autostart.h"
#include "framework/notifications/notifier.h"
#include "hotkeys/hotkey_table.h"
#include "hotkeys/push_to_talk.h"
#include "windows/placement.h"
#include "windows/window_rules.h"

namespace nimra::lib {
namespace {

// The labels nimra_focused asks, in this order; the dot and the overlay never count.
constexpr std::string_view kFocusLabels[] = {"chat", "panel", "dashboard"};

constexpr std::string_view kPlatform = "linux";

// Without a screen to read (no X connection for capture), the monitor list cannot be had.
constexpr std::string_view kNoScreen = "could not enumerate monitors: the screen cannot be read";

// Settled at compile time, so it names the build's target, not the machine found at run time. A
// 32-bit RISC-V build fails the __riscv_xlen test and answers "unknown".
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// Used where the command has no error to answer with, so this line is the only trace a failed save
// leaves here.
void log_failed_save(const Result<void>& saved) {
  if (!saved) log_err("could not save state: " + saved.error());
}

}  // namespace

void open_chat(fw::AppHandle& app) {
  windows::show_window(app, "chat");
}

void hide_panel(fw::AppHandle& app) {
  windows::hide_window(app, "panel");
}

void toggle_panel(fw::AppHandle& app) {
  if (auto panel = app.window("panel")) {
    auto visible = panel->is_visible();
    // A panel whose visibility cannot be read counts as hidden, so the toggle then opens it.
    if (visible.ok() && *visible) {
      (void)panel->hide();
      return;
    }
  }
  windows::open_quick_panel(app);
}

void finish_selection(fw::AppHandle& app, const capture::SelectionPayload& payload) {
  (void)events::emit_json(app, events::kSelection, capture::write_selection_payload(payload));
  close_overlay_window(app);
  windows::open_quick_panel(app);
}

void close_overlay_window(fw::AppHandle& app) {
  capture::close_selection_overlay(app);
}

Result<std::string> capture_region_answer(fw::AppHandle& app, const capture::Region& region) {
  // While the overlay shows a still picture, that picture is the screen the user selects on.
  auto still = capture::overlay_still_picture(app);
  // Three outcomes: a failed read ends here and does not fall back to the live screen, a picture
  // is cropped below, and a null one leads on to the screen source.
  if (!still) return error(still.error());
  if (*still) return capture::respond_capture_region(capture::capture_region_png(**still, region), region);
  auto source = app.state<capture::ScreenSource>();
  if (!source) return error(std::string(kNoScreen));
  return capture::respond_capture_region(capture::capture_region_png(*source, region), region);
}

Result<std::string> overlay_backdrop_answer(fw::AppHandle& app, std::string_view window_label) {
  // Tested before the picture is read, so another window gets the live-desktop answer even when
  // that read would fail.
  if (window_label != "overlay") return std::string(R"({"still":false})");
  auto read = capture::overlay_still_picture(app);
  if (!read) return error(read.error());
  auto still = *read;
  if (!still) return std::string(R"({"still":false})");
  // Encoded while the window was made and its page loaded, where the picture came first.
  auto image = still->page_picture();
  if (!image) return error(image.error());
  nlohmann::json answer = {{"still", true}, {"image", std::move(*image)}};
  // Where the window's backdrop can carry the page's idle hint: whether it shows it already,
  // and which one is kept for the next overlays (the page pictures its own when it draws
  // another). Elsewhere the page shows its picture at once, with its own hint.
  if (const capture::OverlayHintState hint = capture::overlay_hint_state(app); hint.keeps) {
    answer["hint"] = hint.laid;
    // Both hint keys are absent when the backdrop keeps no hints; a null hint_key means it can
    // keep one but holds none yet.
    answer["hint_key"] = hint.key ? nlohmann::json(*hint.key) : nlohmann::json(nullptr);
  }
  return answer.dump();
}

Result<std::string> list_monitors_answer(fw::AppHandle& app) {
  auto source = app.state<capture::ScreenSource>();
  if (!source) return error(std::string(kNoScreen));
  auto monitors = capture::list_monitors_checked(*source);
  if (!monitors) return error(monitors.error());
  return capture::write_monitor_infos(capture::describe_monitors(*monitors));
}

void show_notification(fw::AppHandle& app, std::string_view title, std::string_view body,
                       std::function<void(Result<void>)> done) {
  auto notifier = app.state<fw::Notifier>();
  if (!notifier) return done(error("could not show a notification: notifications are not available"));
  // The callback takes over `done`, which is why the missing-notifier case has to be answered
  // before this line. Inside, the early return keeps a failure from also reporting success.
  notifier->notify(title, body, [done = std::move(done)](Result<void> shown) {
    if (!shown) return done(error("could not show a notification: " + shown.error()));
    done({});
  });
}

bool query_autostart(fw::AppHandle& app) {
  auto facility = app.state<fw::Autostart>();
  if (!facility) return false;
  auto enabled = facility->is_enabled();
  // Off and unreadable both come out as false; the caller cannot tell them apart.
  return enabled.ok() && *enabled;
}

Result<bool> change_autostart(fw::AppHandle& app, bool enabled) {
  auto facility = app.state<fw::Autostart>();
  if (!facility) return error("could not change autostart: launch at login is not available");
  auto changed = enabled ? facility->enable() : facility->disable();
  if (!changed) return error("could not change autostart: " + changed.error());
  // The answer is what the facility now reports, not the requested value: enable() may succeed and
  // this still be false.
  return query_autostart(app);
}

bool dot_enabled(fw::AppHandle& app) {
  return state::load_state(app).dot_enabled;
}

std::string load_dot_position_answer(fw::AppHandle& app) {
  const auto stored = state::load_state(app).dot_position;
  return stored ? write_dot_position(*stored) : "null";
}

void save_dot_position(fw::AppHandle& app, const state::DotPosition& position) {
  log_failed_save(state::persist_dot_position(app, position));
}

void set_dot_enabled(fw::AppHandle& app, bool enabled) {
  log_failed_save(windows::apply_dot_enabled(app, enabled));
}

bool any_window_focused(fw::AppHandle& app) {
  for (auto label : kFocusLabels) {
    auto window = app.window(label);
    if (!window) continue;
    auto focused = window->is_focused();
    // A window that is missing or cannot tell its focus is passed over, so one failure does not
    // hide a later window that has it.
    if (focused.ok() && *focused) return true;
  }
  return false;
}

bool voice_state() {
  // The temporary lives until the end of the full expression, so `active` is read before the lock
  // is let go.
  return hotkeys::lock_voice_state()->active;
}

void finish_voice() {
  // Kept in a named variable so the lock lasts through the call below. That call needs its
  // namespace, since this function has the same name.
  auto voice = hotkeys::lock_voice_state();
  hotkeys::finish_voice(*voice);
}

void quit_app(fw::AppHandle& app) {
  app.exit(0);
}

Result<std::string> app_status_report(fw::AppHandle& app) {
  nlohmann::json hotkeys = nlohmann::json::array();
  // The local array shares its name with the namespace, but a name before :: is looked up only
  // among namespaces and types, so the table is still found.
  for (const auto& binding : hotkeys::hotkey_table()) hotkeys.push_back(binding.action);
  // nlohmann::json keeps object keys sorted, which is the order this record promises.
  nlohmann::json status;
  status["version"] = app.version();
  status["platform"] = kPlatform;
  status["arch"] = build_arch();
  status["hotkeys"] = std::move(hotkeys);
  status["autostart"] = query_autostart(app);
  try {
    // dump() throws on a string that is not valid UTF-8; the catch turns that into the command's
    // error text.
    return status.dump();
  } catch (const std::exception& e) {
    return error(e.what());
  }
}

std::string write_dot_position(const state::DotPosition& position) {
  // The ordered type keeps the keys as inserted: x, y, monitor, scale. Plain nlohmann::json would
  // sort them to monitor, scale, x, y.
  nlohmann::ordered_json out;
  out["x"] = position.x;
  out["y"] = position.y;
  out["monitor"] = position.monitor;
  if (std::isfinite(position.scale)) {
    out["scale"] = position.scale;
  } else {
    out["scale"] = nullptr;
  }
  return out.dump();
}

}  // namespace nimra::lib
