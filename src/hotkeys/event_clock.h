#pragma once

// Places key events on the monotonic clock by the time the desktop stamped them with, not by
// when the main loop got round to them. Push-to-talk tells a tap from a hold by the time between
// press and release: a press whose handling keeps the main thread busy (the panel's first
// show) must not turn the release that waited behind it into a hold.
//
// The stamps (X server time, a portal's timestamp) are milliseconds on a clock of their own. The
// first event anchors that clock to the moment it was handled; an event that would then land
// after the moment it is handled moves the anchor to it, so the anchor only ever moves towards
// the true offset and no event is placed in the future.

#include <cstdint>
#include <optional>

#include "hotkeys/hotkey_table.h"

namespace nimra::hotkeys {

class EventClock {
 public:
  // `stamp_ms`: the event's own time; 0 (unknown) places it at `now`. `now`: when it is handled.
  Clock::time_point at(uint64_t stamp_ms, Clock::time_point now);

 private:
  struct Anchor {
    uint64_t stamp_ms;
    Clock::time_point at;
  };
  std::optional<Anchor> anchor_;
};

}  // namespace nimra::hotkeys
