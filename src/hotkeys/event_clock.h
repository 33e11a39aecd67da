#pragma once

// Places key events on the monotonic clock by the time the desktop stamped them with, not by
// when the main loop got round to them. Push-to-talk tells a tap from a hold by the time between
// press and release: a press whose handling keeps the main thread busy (the panel's first
// show) must not turn the release that waited behind it into a hold.
//
// The stamps (X server time, a portal's timestamp) are milliseconds on a clock of their own. The
// first event anchors that clock to the moment it was handled, and every later one is placed
// from that anchor by its stamp: two events lie exactly as far apart as their stamps say. A
// hold is the release's stamp minus the press's: a press handled 300 ms late and its release
// handled at once are still a 600 ms hold when the stamps are 600 ms apart. An anchor taken
// late therefore places later events after the moment they are handled; nothing compares
// them with that moment, only with each other. A stamp earlier than the anchor's (the stamp
// clock wrapped or restarted) anchors anew.

#include <cstdint>
#include <optional>

#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

class EventClock {
 public:
  // `stamp_ms`: the event's own time; 0 (unknown) places it by `now`. `now`: when it is handled.
  Clock::time_point at(uint64_t stamp_ms, Clock::time_point now);

 private:
  struct Anchor {
    uint64_t stamp_ms;
    Clock::time_point at;
  };
  std::optional<Anchor> anchor_;
  // How much later than it was handled the anchor has placed a stamped event, at most: how late
  // the anchor was taken, as far as the events so far show.
  Clock::duration ahead_ = Clock::duration::zero();
};

}  // namespace nimra::hotkeys
