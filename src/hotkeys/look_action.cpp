#include "hotkeys/look_action.h"

#include <unistd.h>

#include "capture/active_window.h"
#include "capture/capture_failure.h"
#include "capture/record_writers.h"
#include "capture/x11_own_window.h"
#include "events/shell_events.h"
#include "windows/placement.h"

namespace nimra::hotkeys {

using namespace nimra::capture;  // the look action is made of the capture module's pieces
namespace {

enum class ChatFocus { Missing, Focused, NotFocused };

// What the framework says of the chat window. Window lookups belong to the main thread; an
// unreadable focus counts as none.
ChatFocus chat_focus(fw::AppHandle& app) {
  ChatFocus focus = ChatFocus::Missing;
  auto ask = [&] {
    auto chat = app.window("chat");
    if (!chat) return;
    auto answer = chat->is_focused();
    focus = answer && *answer ? ChatFocus::Focused : ChatFocus::NotFocused;
  };
  if (app.on_main_thread()) {
    ask();
  } else {
    app.run_on_main_sync(ask);
  }
  return focus;
}

// The look hotkey's own key grab lasts while the keys are held, which is when this runs, and
// under a grab the toolkit reports every window unfocused. The window the user works in, as
// the window system keeps it, does not move for a grab: when that is our chat window, the chat
// window has the keyboard.
bool chat_in_front_of_the_window_system(fw::AppHandle& app) {
  auto screen = app.state<ScreenSource>();
  auto windows = app.state<WindowSource>();
  return screen && windows && own_window_in_front(*screen, *windows, ::getpid(), "chat");
}

// A selection on screen holds the keyboard: its Escape and its drag are the user's, and a panel
// opened over it would take them. A look and a capture pressed together share one picture, so
// the look is done just as the overlay opens.
bool selection_on_screen(fw::AppHandle& app) {
  bool shown = false;
  auto ask = [&] {
    auto overlay = app.window("overlay");
    if (!overlay) return;
    auto visible = overlay->is_visible();
    shown = visible && *visible;
  };
  if (app.on_main_thread()) {
    ask();
  } else {
    app.run_on_main_sync(ask);
  }
  return shown;
}

bool chat_window_focused(fw::AppHandle& app) {
  switch (chat_focus(app)) {
    case ChatFocus::Missing:
      return false;
    case ChatFocus::Focused:
      return true;
    case ChatFocus::NotFocused:
      return chat_in_front_of_the_window_system(app);
  }
  return false;
}

// A capture that throws is a failed capture like any other: it reaches the pages as the
// payload's error, in the words of the capture command.
SelectionPayload look_payload(fw::AppHandle& app) {
  SelectionPayload failed;
  try {
    return capture_active_window_blocking(app);
  } catch (const std::exception& e) {
    failed.error = std::string("could not capture the active window: ") + e.what();
  } catch (...) {
    failed.error = "could not capture the active window: the capture task failed";
  }
  return failed;
}

}  // namespace

void run_look_action(fw::AppHandle& app) {
  // A picture of a window, of the screen, or an error: all three go out alike.
  const SelectionPayload payload = look_payload(app);
  try {
    // The panel's page first: the pages share one web process, and the panel is where the
    // picture is shown next unless the user is in the chat window, whose page then has it a
    // moment later. Handed out after the others, it waited behind the chat page's redraw.
    (void)app.emit_all_first(events::kLook, write_selection_payload(payload), "panel");
    // The pages attach a picture; a failure they only log. The user who pressed the hotkey is told.
    if (!payload.error.empty()) {
      app.run_on_main([&app, why = payload.error] { tell_capture_failed(app, kLookFailedTitle, why); });
    }
    // The user already looking at the chat window sees the picture there; one selecting on the
    // overlay ends in the panel, where the picture waits.
    if (!chat_window_focused(app) && !selection_on_screen(app)) windows::open_quick_panel(app);
  } catch (...) {
    // This runs on a thread of its own, which nothing may leave; the next press tries again.
  }
}

}  // namespace nimra::hotkeys
