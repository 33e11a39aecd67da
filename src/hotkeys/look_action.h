#pragma once

// The look hotkey's work: capture the active window, broadcast it, bring up the quick-ask
// panel unless the chat window has the focus. Runs on a thread of its own per press.

#include "framework/app.h"

namespace nimra::hotkeys {

void run_look_action(fw::AppHandle& app);

}  // namespace nimra::hotkeys
