#include "capture/look_action.h"

#include "capture/active_window.h"
#include "capture/record_writers.h"
#include "lib/shell_events.h"
#include "windows/placement.h"

namespace nimra::capture {
namespace {

// Whether the chat window is there and has the keyboard focus. Window lookups belong to the
// main thread; an unreadable focus counts as none.
bool chat_window_focused(fw::AppHandle& app) {
  bool focused = false;
  auto ask = [&] {
    auto chat = app.window("chat");
    if (!chat) return;
    auto answer = chat->is_focused();
    focused = answer && *answer;
  };
  if (app.on_main_thread()) {
    ask();
  } else {
    app.run_on_main_sync(ask);
  }
  return focused;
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
    (void)events::emit_json(app, events::kLook, write_selection_payload(payload));
    // The user already looking at the chat window sees the picture there.
    if (!chat_window_focused(app)) windows::open_quick_panel(app);
  } catch (...) {
    // This runs on a thread of its own, which nothing may leave; the next press tries again.
  }
}

}  // namespace nimra::capture
