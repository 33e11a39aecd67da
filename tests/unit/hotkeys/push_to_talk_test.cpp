#include "hotkeys/push_to_talk.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimra::hotkeys {
namespace {

using std::chrono::milliseconds;
constexpr auto P = ShortcutState::Pressed;
constexpr auto R = ShortcutState::Released;
constexpr auto none = VoiceOutcome::None;
constexpr auto start = VoiceOutcome::Start;
constexpr auto stop = VoiceOutcome::Stop;

struct Step {
  int at_ms;
  ShortcutState key;
  VoiceOutcome expected;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  bool active_after;
};

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

std::string outcome_name(VoiceOutcome o) {
  return o == start ? "start" : o == stop ? "stop" : "none";
}

TEST(PushToTalk, TimedPressesAndReleases) {
  const std::vector<Case> cases = {
      {"hold for exactly 400 ms stops at the release", {{0, P, start}, {400, R, stop}}, false},
      {"hold for 399 ms goes on hands-free", {{0, P, start}, {399, R, none}}, true},
      {"held key repeats: only the first press counts",
       {{0, P, start}, {30, P, none}, {60, P, none}, {90, P, none}, {700, R, stop}},
       false},
      {"tap, then a press exactly 200 ms later stops; its release changes nothing",
       {{0, P, start}, {100, R, none}, {200, P, stop}, {260, R, none}},
       false},
      {"tap, then a press 199 ms later is a bounce; the release 400 ms after the start stops",
       {{0, P, start}, {50, R, none}, {199, P, none}, {400, R, stop}},
       false},
      {"a bounce becomes the base of the next re-press test",
       {{0, P, start}, {50, R, none}, {150, P, none}, {200, R, none}, {349, P, none}, {360, R, none}, {549, P, stop}},
       false},
      {"a long hands-free wait, then a press stops", {{0, P, start}, {120, R, none}, {5000, P, stop}}, false},
      {"a release while idle only marks the key released; the next press starts", {{0, R, none}, {10, P, start}}, true},
      {"after a stop, the next press starts again",
       {{0, P, start}, {450, R, stop}, {460, P, start}, {470, R, none}},
       true},
      {"a clock reading earlier than the press counts as shorter than either threshold",
       {{1000, P, start}, {500, R, none}, {100, P, none}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceHotkeyState state;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      const VoiceOutcome got = push_to_talk_step(state, step.key, t0 + milliseconds(step.at_ms));
      EXPECT_EQ(outcome_name(got), outcome_name(step.expected)) << "step " << i << " at " << step.at_ms << " ms";
    }
    EXPECT_EQ(state.active, c.active_after);
    EXPECT_EQ(state.pressed_at.has_value(), c.active_after);
  }
}

TEST(PushToTalk, StopKeepsThePressHistory) {
  VoiceHotkeyState state;
  ASSERT_EQ(push_to_talk_step(state, P, t0), start);
  EXPECT_EQ(state.pressed_at, t0);
  EXPECT_EQ(state.last_pressed_at, t0);
  EXPECT_FALSE(state.released_since_press);
  ASSERT_EQ(push_to_talk_step(state, R, t0 + milliseconds(500)), stop);
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(state.pressed_at);
  EXPECT_EQ(state.last_pressed_at, t0);
  EXPECT_TRUE(state.released_since_press);
}

TEST(PushToTalk, ActiveWithoutPressInstantStopsAtTheRelease) {
  VoiceHotkeyState state;
  state.active = true;  // pressed_at none
  EXPECT_EQ(push_to_talk_step(state, R, t0), stop);
  EXPECT_FALSE(state.active);
}

TEST(PushToTalk, RepressWithoutPreviousPressIsABounce) {
  VoiceHotkeyState state;
  state.active = true;
  state.released_since_press = true;
  state.pressed_at = t0;
  EXPECT_EQ(push_to_talk_step(state, P, t0 + milliseconds(5000)), none);
  EXPECT_EQ(state.last_pressed_at, t0 + milliseconds(5000));
  EXPECT_FALSE(state.released_since_press);
}

TEST(PushToTalk, FinishVoiceWhileHeldThenReleaseAndPressStartsAgain) {
  VoiceHotkeyState state;
  ASSERT_EQ(push_to_talk_step(state, P, t0), start);
  finish_voice(state);  // the panel's recording ended while the key is still down
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(state.pressed_at);
  EXPECT_EQ(state.last_pressed_at, t0);
  EXPECT_FALSE(state.released_since_press);
  EXPECT_EQ(push_to_talk_step(state, R, t0 + milliseconds(900)), none);
  EXPECT_TRUE(state.released_since_press);
  EXPECT_EQ(push_to_talk_step(state, P, t0 + milliseconds(950)), start);
}

TEST(VoiceStateLock, StaysUsableAfterAnExceptionInsideTheLock) {
  try {
    auto voice = lock_voice_state();
    voice->active = true;
    throw std::runtime_error("a caller fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // Another thread must get the lock at once; a lock left held would time out here.
  auto other = std::async(std::launch::async, [] {
    auto voice = lock_voice_state();
    const bool was = voice->active;
    *voice = VoiceHotkeyState{};
    return was;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_FALSE(lock_voice_state()->active);
}

}  // namespace
}  // namespace nimra::hotkeys
