#include "hotkeys/event_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "hotkeys/push_to_talk.h"

namespace nimra::hotkeys {
namespace {

using std::chrono::milliseconds;

struct Event {
  uint64_t stamp_ms;  // the event's own time
  int handled_ms;     // when the main loop got to it
  int placed_ms;      // where the clock puts it
};

struct Case {
  const char* name;
  std::vector<Event> events;
};

TEST(EventClock, PlacesEventsByTheirStampsNeverInTheFuture) {
  const std::vector<Case> cases = {
      {"a release handled late keeps its own time", {{10'000, 0, 0}, {10'120, 520, 120}}},
      {"an anchor taken late moves back when an event is handled sooner",
       {{10'000, 300, 300}, {10'100, 150, 150}, {10'200, 260, 250}}},
      {"a stamp that went backwards (wrapped) starts again", {{4'000'000'000, 0, 0}, {50, 40, 40}, {150, 500, 140}}},
      {"no stamp is handled as now", {{10'000, 0, 0}, {0, 700, 700}, {10'100, 710, 100}}},
  };
  const auto base = Clock::now();
  for (const auto& c : cases) {
    EventClock clock;
    for (size_t i = 0; i < c.events.size(); ++i) {
      const auto& e = c.events[i];
      const auto placed = clock.at(e.stamp_ms, base + milliseconds(e.handled_ms));
      EXPECT_EQ(placed - base, milliseconds(e.placed_ms)) << c.name << ", event " << i;
    }
  }
}

// The fault it is for: a tap whose release waited behind a busy press is still a tap.
TEST(EventClock, ATapHandledLateStaysATap) {
  EventClock clock;
  VoiceHotkeyState state;
  const auto base = Clock::now();
  EXPECT_EQ(push_to_talk_step(state, ShortcutState::Pressed, clock.at(5'000, base)), VoiceOutcome::Start);
  EXPECT_EQ(push_to_talk_step(state, ShortcutState::Released, clock.at(5'060, base + milliseconds(520))),
            VoiceOutcome::None);
  EXPECT_TRUE(state.active);
}

}  // namespace
}  // namespace nimra::hotkeys
