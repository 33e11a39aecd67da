#include "windows/dashboard_window.h"

#include "events/shell_events.h"
#include "windows/window_rules.h"

namespace nimra::windows {

void open_dashboard_window(fw::AppHandle& app, std::optional<std::string> route) {
  if (!app.window("dashboard")) return;
  // A broadcast made here is handed to every page before it returns, so the dashboard's page
  // has the route before its window is asked to show; a page that has not subscribed to it
  // yet (held back at start, still loading) gets it when it does.
  if (route) (void)events::emit_string(app, events::kRoute, *route);
  show_window(app, "dashboard");
}

}  // namespace nimra::windows
