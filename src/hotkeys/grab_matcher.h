#pragma once

// Turns the key events of our X key grabs into shortcut presses and releases, without touching
// X: the grab facility feeds it keycodes and modifier states and dispatches what it answers.
//
// A grab is taken for every combination of the lock modifiers (Caps, Num and Scroll Lock), so
// a press reports the binding whose modifiers equal the event's state once the lock bits are
// ignored. A release is matched by keycode alone: when the user lets go of Ctrl before Space,
// the Space release no longer carries Ctrl, yet it ends the press that Ctrl+Shift+Space began.
// With detectable auto-repeat a held key sends repeated presses and one final release; the
// repeats report the binding that is down, whatever modifiers are still held.

#include <map>
#include <optional>
#include <vector>

#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

struct KeyGrab {
  unsigned keycode = 0;
  unsigned modifiers = 0;  // X modifier mask of the binding (ControlMask | ShiftMask ...)
  Shortcut shortcut;
};

struct ShortcutEvent {
  Shortcut shortcut;
  ShortcutState state;
  bool operator==(const ShortcutEvent&) const = default;
};

class GrabMatcher {
 public:
  // `binding_mask`: the X modifier bits that bindings may use (Control, Shift, Alt, Super);
  // every other bit of an event's state (locks, pointer buttons, keyboard group) is ignored.
  explicit GrabMatcher(unsigned binding_mask) : binding_mask_(binding_mask) {}

  void add(KeyGrab grab) { grabs_.push_back(std::move(grab)); }
  bool holds(unsigned keycode, unsigned modifiers) const;

  std::optional<ShortcutEvent> key_pressed(unsigned keycode, unsigned state);
  std::optional<ShortcutEvent> key_released(unsigned keycode);

 private:
  unsigned binding_mask_;
  std::vector<KeyGrab> grabs_;
  std::map<unsigned, Shortcut> down_;  // keycode -> the binding its press began
};

}  // namespace nimra::hotkeys
