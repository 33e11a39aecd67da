#include "hotkeys/event_clock.h"

#include <chrono>

namespace nimra::hotkeys {

Clock::time_point EventClock::at(uint64_t stamp_ms, Clock::time_point now) {
  // Without a stamp, the moment it is handled, moved as far as the anchor is known to place
  // events after theirs: beside stamped events it then keeps its place among them.
  if (stamp_ms == 0) return now + ahead_;
  // A stamp earlier than the anchor's: the stamp clock wrapped (X time does after 49 days) or
  // restarted; start again from this event.
  if (anchor_ && stamp_ms >= anchor_->stamp_ms) {
    const auto placed = anchor_->at + std::chrono::milliseconds(stamp_ms - anchor_->stamp_ms);
    if (placed - now > ahead_) ahead_ = placed - now;
    return placed;
  }
  anchor_ = Anchor{stamp_ms, now};
  ahead_ = Clock::duration::zero();
  return now;
}

}  // namespace nimra::hotkeys
