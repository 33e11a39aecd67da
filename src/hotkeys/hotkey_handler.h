#pragma once

// The handler of the global-shortcut facility: the four broadcast actions and push-to-talk.

#include <functional>

#include "framework/app.h"
#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

// `when`: the moment the key went down or up, which push-to-talk times.
void handle_hotkey(fw::AppHandle& app, const Shortcut& shortcut, ShortcutState state, Clock::time_point when);

// The same with the monotonic clock injected, so tests can time presses and releases.
void handle_hotkey_using(fw::AppHandle& app, const Shortcut& shortcut, ShortcutState state,
                         const std::function<Clock::time_point()>& now);

}  // namespace nimra::hotkeys
