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
//
// The final release does not always come: when the desktop hands the keyboard to a window of
// its own while the keys are down (a permission dialog on XWayland), the grab loses the
// keyboard and the release goes nowhere. A press is a repeat only while it comes as soon after
// the key's last press or repeat as the server repeats keys; later than that the key was let
// go unseen, and the press is a new one.

#include <cstdint>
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

// A binding whose key was let go without a release: its release, and the server time of the
// key's last press or repeat, the latest moment it was surely still down.
struct LapsedHold {
  ShortcutEvent release;
  uint32_t last_seen_ms = 0;
};

// The server's auto-repeat: the first repeat comes `delay_ms` after the press, the next ones
// every `interval_ms`.
struct RepeatRate {
  uint32_t delay_ms = 660;
  uint32_t interval_ms = 40;
};

// How long after a key's last press or repeat a press still counts as its repeat: the longer
// of the two repeat times, and room for a server that fires its repeat timer late when busy.
uint32_t repeat_window_ms(const RepeatRate& rate);

class GrabMatcher {
 public:
  // `binding_mask`: the X modifier bits that bindings may use (Control, Shift, Alt, Super);
  // every other bit of an event's state (locks, pointer buttons, keyboard group) is ignored.
  explicit GrabMatcher(unsigned binding_mask) : binding_mask_(binding_mask) {}

  void add(KeyGrab grab) { grabs_.push_back(std::move(grab)); }
  bool holds(unsigned keycode, unsigned modifiers) const;
  void set_repeat_rate(const RepeatRate& rate) { window_ms_ = repeat_window_ms(rate); }

  // `time_ms`: the event's server time (X time wraps; differences are taken modulo 2^32).
  std::optional<ShortcutEvent> key_pressed(unsigned keycode, unsigned state, uint32_t time_ms = 0);
  std::optional<ShortcutEvent> key_released(unsigned keycode);

  // Whether a press of `keycode` at `time_ms` would find a binding down that its key was let go
  // of unseen. The grab facility asks before key_pressed, and then takes that binding's release
  // with take_lapsed_hold, so that the press that follows is matched as a new one.
  bool lapsed(unsigned keycode, uint32_t time_ms) const;
  std::optional<LapsedHold> take_lapsed_hold(unsigned keycode, uint32_t time_ms);

  // A press as the grab facility reports it, in order: the release of a lapsed hold of this
  // key, if any, stamped with the time the key was last seen down; then the press itself.
  struct Timed {
    ShortcutEvent event;
    uint32_t time_ms = 0;
    bool operator==(const Timed&) const = default;
  };
  std::vector<Timed> press(unsigned keycode, unsigned state, uint32_t time_ms);

 private:
  struct Down {
    Shortcut shortcut;  // the binding its press began
    uint32_t last_seen_ms = 0;
  };
  unsigned binding_mask_;
  uint32_t window_ms_ = repeat_window_ms(RepeatRate{});
  std::vector<KeyGrab> grabs_;
  std::map<unsigned, Down> down_;  // by keycode
};

}  // namespace nimra::hotkeys
