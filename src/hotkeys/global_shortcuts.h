#pragma once

// The global-shortcut facility as the shell sees it: combinations registered system-wide
// whose presses and releases reach one handler. The X11 implementation is x11_global_shortcuts;
// the application manages the attached facility as app.state<GlobalShortcuts>().

#include <functional>
#include <vector>

#include "common/result.h"
#include "framework/app.h"
#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

// Called on the main thread for every press (a held key repeats its press) and every release
// of a registered combination; `when` is the moment the key went down or up (an EventClock's
// reading of the event's own stamp), which may be a while before the call.
using ShortcutHandler =
    std::function<void(fw::AppHandle& app, const Shortcut& shortcut, ShortcutState state, Clock::time_point when)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Takes the combination system-wide. Fails with a user-facing text when another program
  // holds it, the keyboard has no such key, or there is no display. Main thread.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  using Outcomes = std::function<void(std::vector<Result<void>>)>;
  // Registers the whole table and calls `done` with each binding's outcome, in table order,
  // on the main thread: before returning where each registration is known at once (this
  // default, one by one), later where the desktop must be asked (a portal), without waiting.
  virtual void register_all(const std::vector<HotkeyBinding>& bindings, Outcomes done) {
    std::vector<Result<void>> outcomes;
    for (const auto& binding : bindings) outcomes.push_back(register_shortcut(binding.shortcut));
    done(std::move(outcomes));
  }
};

}  // namespace nimra::hotkeys
