#include "windows/window_rules.h"

#include <memory>
#include <string>

#include "state/dot_place_saver.h"
#include "state/state_file.h"
#include "windows/main_thread.h"
#include "windows/placement.h"

namespace nimra::windows {
namespace {

using Kind = fw::WindowEvent::Kind;

// Hidden rather than closed: the page keeps its state for the next time it is shown.
void hide_on_close(fw::AppHandle& app, const std::string& label, const fw::WindowEvent& event) {
  if (event.kind != Kind::CloseRequested) return;
  event.prevent_close();
  hide_window(app, label);
}

// The chat window ends the application unless the dot keeps it on the desktop. The switch is
// read at the moment of the request; an unreadable file counts as off.
void handle_chat_close(fw::AppHandle& app, const fw::WindowEvent& event) {
  if (event.kind != Kind::CloseRequested) return;
  if (state::load_state(app).dot_enabled) {
    event.prevent_close();
    hide_window(app, "chat");
    return;
  }
  app.exit(0);
}

void handle_dot_event(fw::AppHandle& app, state::DotPlaceSaver& saver, const fw::WindowEvent& event) {
  switch (event.kind) {
    case Kind::Moved:
      // Saved off the main thread: a drag's steps are coalesced, its last place always kept.
      saver.moved(state::DotPosition{event.position.x, event.position.y, 0, 0.0}, event.dragging);
      return;
    case Kind::DragEnded:
      saver.drag_ended();
      return;
    case Kind::CloseRequested:
      // Closing the dot is the user switching it off; destroying it would leave a switch
      // that shows "on" with nothing behind it for the rest of the run.
      event.prevent_close();
      (void)apply_dot_enabled(app, false);
      return;
    default:
      return;
  }
}

}  // namespace

void show_window(fw::AppHandle& app, std::string_view label) {
  on_main(app, [&] {
    auto window = app.window(label);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  });
}

void hide_window(fw::AppHandle& app, std::string_view label) {
  on_main(app, [&] {
    if (auto window = app.window(label)) (void)window->hide();
  });
}

void flush_dot_place(fw::AppHandle& app) {
  if (auto saver = app.state<state::DotPlaceSaver>()) saver->flush();
}

void attach_window_rules(fw::AppHandle& app) {
  fw::AppHandle* handle = &app;  // the application outlives every window and its handlers
  if (auto dot = app.window("dot")) {
    auto saver = app.state<state::DotPlaceSaver>();
    if (!saver) {
      saver = std::make_shared<state::DotPlaceSaver>(app);
      app.manage(saver);
    }
    (void)dot->on_event([handle, saver](const fw::WindowEvent& e) { handle_dot_event(*handle, *saver, e); });
  }
  for (const char* label : {"panel", "dashboard"}) {
    if (auto window = app.window(label)) {
      (void)window->on_event(
          [handle, own = std::string(label)](const fw::WindowEvent& e) { hide_on_close(*handle, own, e); });
    }
  }
  if (auto chat = app.window("chat")) {
    (void)chat->on_event([handle](const fw::WindowEvent& e) { handle_chat_close(*handle, e); });
  }
}

}  // namespace nimra::windows
