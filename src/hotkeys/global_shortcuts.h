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
// of a registered combination.
using ShortcutHandler = std::function<void(fw::AppHandle& app, const Shortcut& shortcut, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Takes the combination system-wide. Fails with a user-facing text when another program
  // holds it, the keyboard has no such key, or there is no display. Main thread.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;
  // Called once with the whole table before its combinations are registered one by one: a
  // facility that must ask for all of them in one request (a desktop portal) asks here.
  virtual void prepare(const std::vector<HotkeyBinding>& /*bindings*/) {}
};

}  // namespace nimra::hotkeys
