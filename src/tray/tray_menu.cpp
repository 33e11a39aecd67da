#include "tray/tray_menu.h"

#include "capture/capture_failure.h"
#include "capture/overlay_window.h"
#include "common/log.h"
#include "events/shell_events.h"
#include "state/state_file.h"
#include "windows/dashboard_window.h"
#include "windows/placement.h"
#include "windows/window_rules.h"

namespace nimra::tray {

std::vector<MenuEntry> tray_menu() {
  const MenuEntry separator{"", "", true};
  return {
      {"open_chat", "Open Nimra"},     {"open_panel", "Quick ask panel"},
      {"dashboard", "Dashboard"},      {"select_screen", "Select screen region"},
      {"toggle_dot", "Always-on dot"}, separator,
      {"stop", "STOP Nimra"},          separator,
      {"quit", "Quit Nimra"},
  };
}

void handle_tray_menu(fw::AppHandle& app, std::string_view id) {
  if (id == "open_chat") {
    windows::show_window(app, "chat");
  } else if (id == "open_panel") {
    windows::open_quick_panel(app);
  } else if (id == "dashboard") {
    windows::open_dashboard_window(app, std::nullopt);
  } else if (id == "select_screen") {
    // The panel comes first so that the selection has somewhere to land; it stays open when
    // the overlay cannot be made.
    windows::open_quick_panel(app);
    // Answered now, or once the desktop has given the picture; a failure is also told, since
    // nothing else the user looks at shows it.
    capture::open_selection_overlay(app, [&app](Result<void> opened) {
      if (opened) return;
      log_err(opened.error());
      capture::tell_capture_failed(app, capture::kCaptureFailedTitle, opened.error());
    });
    // The user's own ask: a window's request that gives up waiting leaves it open.
    capture::note_overlay_asked(app, "");
  } else if (id == "toggle_dot") {
    // The switch is read at the moment of the click: the menu shows no check mark to trust.
    const bool enabled = state::load_state(app).dot_enabled;
    (void)windows::apply_dot_enabled(app, !enabled);
  } else if (id == "stop") {
    (void)events::emit_string(app, events::kHotkey, "kill");
  } else if (id == "quit") {
    app.exit(0);
  }
}

void handle_tray_click(fw::AppHandle& app, const TrayIconEvent& event) {
  if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
      event.state == TrayIconEvent::ButtonState::Up) {
    windows::show_window(app, "chat");
  }
}

}  // namespace nimra::tray
