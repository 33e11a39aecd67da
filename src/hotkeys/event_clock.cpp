#include "hotkeys/event_clock.h"

#include <chrono>

namespace nimra::hotkeys {

Clock::time_point EventClock::at(uint64_t stamp_ms, Clock::time_point now) {
  if (stamp_ms == 0) return now;
  // A stamp earlier than the anchor's: the stamp clock wrapped (X time does after 49 days) or
  // restarted; start again from this event.
  if (anchor_ && stamp_ms >= anchor_->stamp_ms) {
    const auto placed = anchor_->at + std::chrono::milliseconds(stamp_ms - anchor_->stamp_ms);
    if (placed <= now) return placed;
  }
  anchor_ = Anchor{stamp_ms, now};
  return now;
}

}  // namespace nimra::hotkeys
