#include "windows/dashboard_window.h"

#include "events/shell_events.h"
#include "windows/window_rules.h"

namespace nimra::windows {

void open_dashboard_window(fw::AppHandle& app, std::optional<std::string> route) {
  if (!app.window("dashboard")) return;
  // The route goes out before the window is shown, so the page has switched sections by the
  // time the user sees it.
  if (route) (void)events::emit_string(app, events::kRoute, *route);
  show_window(app, "dashboard");
}

}  // namespace nimra::windows
