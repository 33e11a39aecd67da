#include "shell_call_fakes.h"

#include "capture/overlay_window.h"
#include "fake_app.h"
#include "windows/dashboard_window.h"
#include "windows/placement.h"
#include "windows/window_rules.h"

namespace nimra {
namespace {
void note(fw::AppHandle& app, std::string entry) {
  static_cast<testing::FakeApp&>(app).journal->add(std::move(entry));
}
}  // namespace

namespace testing {
TrayFakes& tray_fakes() {
  static TrayFakes fakes;
  return fakes;
}
}  // namespace testing

namespace windows {
void show_window(fw::AppHandle& app, std::string_view label) {
  note(app, "show_window " + std::string(label));
}
void open_quick_panel(fw::AppHandle& app) {
  note(app, "open_quick_panel");
}
Result<void> apply_dot_enabled(fw::AppHandle& app, bool enabled) {
  note(app, std::string("apply_dot_enabled ") + (enabled ? "true" : "false"));
  testing::tray_fakes().stored.dot_enabled = enabled;
  return {};
}
void open_dashboard_window(fw::AppHandle& app, std::optional<std::string> route) {
  note(app, "open_dashboard_window " + route.value_or("(no route)"));
}
}  // namespace windows

namespace state {
NimraState load_state(fw::AppHandle& app) {
  note(app, "load_state");
  return testing::tray_fakes().stored;
}
}  // namespace state

namespace capture {
Result<void> open_selection_overlay(fw::AppHandle& app) {
  note(app, "open_selection_overlay");
  if (auto failure = testing::tray_fakes().overlay_failure) return error(*failure);
  return {};
}
}  // namespace capture

}  // namespace nimra
