#include "hotkeys/event_clock.h"

#include <gtest/gtest.h>

#include <string>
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

TEST(EventClock, PlacesEventsAsFarApartAsTheirStamps) {
  const std::vector<Case> cases = {
      {"a release handled late keeps its own time", {{10'000, 0, 0}, {10'120, 520, 120}}},
      {"an anchor taken late keeps the events after it as far apart as their stamps",
       {{10'000, 300, 300}, {10'600, 600, 900}, {10'700, 700, 1000}}},
      {"a stamp that went backwards (wrapped) starts again", {{4'000'000'000, 0, 0}, {50, 40, 40}, {150, 500, 140}}},
      {"no stamp is handled as now", {{10'000, 0, 0}, {0, 700, 700}, {10'100, 710, 100}}},
      {"no stamp after a late anchor is moved as far as the anchor was late",
       {{10'000, 300, 300}, {10'100, 100, 400}, {0, 500, 800}}},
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

// The fault it is for: a press handled late, while the main thread was busy, and its release
// handled at once: the user held the key for 600 ms, and the stamps say so.
TEST(EventClock, AHoldWhosePressWasHandledLateStaysAHold) {
  EventClock clock;
  VoiceHotkeyState state;
  const auto base = Clock::now();
  EXPECT_EQ(push_to_talk_step(state, ShortcutState::Pressed, clock.at(5'000, base + milliseconds(300))),
            VoiceOutcome::Start);
  EXPECT_EQ(push_to_talk_step(state, ShortcutState::Released, clock.at(5'600, base + milliseconds(600))),
            VoiceOutcome::Stop);
  EXPECT_FALSE(state.active);
}

// Held 450 ms by the stamps: what counts is how long the key was down, whichever of the press
// and the release was handled late, and wherever an earlier key put the anchor.
TEST(EventClock, AHoldIsTheReleasesStampMinusThePresss) {
  struct Gesture {
    const char* name;
    std::vector<Event> before;  // keys handled before the gesture (placed_ms unused)
    int press_handled_ms;
    int release_handled_ms;
  };
  const std::vector<Gesture> gestures = {
      {"the press late", {}, 200, 450},
      {"both late", {}, 700, 950},
      {"the release late", {}, 0, 900},
      {"an earlier key handled late", {{1'000, -3'000, 0}}, 0, 450},
      {"an earlier key handled at once", {{1'000, -4'000, 0}}, 300, 450},
  };
  for (const auto& g : gestures) {
    SCOPED_TRACE(g.name);
    EventClock clock;
    const auto base = Clock::now();
    for (const auto& e : g.before) (void)clock.at(e.stamp_ms, base + milliseconds(e.handled_ms));
    const auto press = clock.at(5'000, base + milliseconds(g.press_handled_ms));
    const auto release = clock.at(5'450, base + milliseconds(g.release_handled_ms));
    EXPECT_EQ(release - press, milliseconds(450));
  }
}

}  // namespace
}  // namespace nimra::hotkeys
