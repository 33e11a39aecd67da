/*
 * Defines the dashboard opener and the selection overlay so that a call leaves a line in the
 * journal. Both cast the handle with static_cast, so the app passed in must be a FakeApp.
 */
#include "shell_call_fakes.h"

#include "capture/overlay_window.h"
#include "fake_app.h"
#include "windows/dashboard_window.h"

namespace nimra {

namespace testing {
// One instance serves the whole process, so an overlay_failure stays set until a test resets it.
TrayFakes& tray_fakes() {
  static TrayFakes fakes;
  return fakes;
}
}  // namespace testing

namespace windows {
void open_dashboard_window(fw::AppHandle& app, std::optional<std::string> route) {
  static_cast<testing::FakeApp&>(app).journal->add("open_dashboard_window " + route.value_or("(no route)"));
}
}  // namespace windows

namespace capture {
Result<void> open_selection_overlay(fw::AppHandle& app) {
  static_cast<testing::FakeApp&>(app).journal->add("open_selection_overlay");
  // The journal line comes first, so a failing attempt is recorded as well.
  if (auto failure = testing::tray_fakes().overlay_failure) return error(*failure);
  return {};
}
}  // namespace capture

}  // namespace nimra
