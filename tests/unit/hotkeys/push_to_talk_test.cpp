/*
 * Checks the rules that turn presses and releases of the voice key into start, stop or nothing,
 * and the lock around the shared voice state. The step tests pass the time in as an argument, so
 * they need no waiting and can hit a threshold to the millisecond. They work on a VoiceHotkeyState
 * of their own, while the lock test uses the one state behind lock_voice_state, which it resets at
 * its start and again at its end.
 */
#include "hotkeys/push_to_talk.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nimra::hotkeys {
namespace {

using std::chrono::milliseconds;
constexpr auto P = ShortcutState::Pressed;
constexpr auto R = ShortcutState::Released;
constexpr auto none = VoiceOutcome::None;
constexpr auto start = VoiceOutcome::Start;
constexpr auto stop = VoiceOutcome::Stop;

// What reaches the state in one step of a case: a press or release of the key, a release while
// the panel has not yet been able to listen (its page still loading), or the panel's
// voice_done (which has no outcome).
enum class Input { Press, Release, ReleaseUnheard, Done };
constexpr auto kP = Input::Press;
constexpr auto kR = Input::Release;
constexpr auto kRu = Input::ReleaseUnheard;
constexpr auto kDone = Input::Done;

struct Step {
  int at_ms;
  Input input;
  VoiceOutcome expected;
};

struct Case {
  std::string name;
  std::vector<Step> steps;
  bool active_after;
};

// A fixed base for the at_ms offsets, so the steps read no real clock.
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);

// Gives outcomes as words, so a failed comparison prints something readable.
std::string outcome_name(VoiceOutcome o) {
  return o == start ? "start" : o == stop ? "stop" : "none";
}

TEST(PushToTalk, TimedPressesAndReleases) {
  // Two thresholds are tested on both sides. A release stops listening from 400 ms after the press
  // that started it; sooner, listening goes on hands-free. A new press stops it from 200 ms after
  // the press before, even one ignored as a bounce: 349 is 199 after 150 and does nothing, 549 is
  // 200 after 349 and stops. A bounce does not restart the hold, so with a start at 0 and a bounce
  // at 199, the release at 400 still stops.
  const std::vector<Case> cases = {
      {"hold for exactly 400 ms stops at the release", {{0, kP, start}, {400, kR, stop}}, false},
      {"hold for 399 ms goes on hands-free", {{0, kP, start}, {399, kR, none}}, true},
      {"held key repeats: only the first press counts",
       {{0, kP, start}, {30, kP, none}, {60, kP, none}, {90, kP, none}, {700, kR, stop}},
       false},
      {"tap, then a press exactly 200 ms later stops; its release changes nothing",
       {{0, kP, start}, {100, kR, none}, {200, kP, stop}, {260, kR, none}},
       false},
      {"tap, then a press 199 ms later is a bounce; the release 400 ms after the start stops",
       {{0, kP, start}, {50, kR, none}, {199, kP, none}, {400, kR, stop}},
       false},
      {"a bounce becomes the base of the next re-press test",
       {{0, kP, start},
        {50, kR, none},
        {150, kP, none},
        {200, kR, none},
        {349, kP, none},
        {360, kR, none},
        {549, kP, stop}},
       false},
      {"a long hands-free wait, then a press stops", {{0, kP, start}, {120, kR, none}, {5000, kP, stop}}, false},
      {"a release while idle only marks the key released; the next press starts",
       {{0, kR, none}, {10, kP, start}},
       true},
      {"after a stop, the next press starts again",
       {{0, kP, start}, {450, kR, stop}, {460, kP, start}, {470, kR, none}},
       true},
      {"a clock reading earlier than the press counts as shorter than either threshold",
       {{1000, kP, start}, {500, kR, none}, {100, kP, none}},
       true},
      {"voice_done while the key is held: its repeats never start listening again",
       {{0, kP, start}, {300, kDone, none}, {660, kP, none}, {700, kP, none}, {2500, kP, none}},
       false},
      {"voice_done while held, then the release and a new press start again",
       {{0, kP, start}, {300, kDone, none}, {900, kP, none}, {2500, kR, none}, {2600, kP, start}},
       true},
      {"a release during listening, voice_done, then the held repeats of a new press start once",
       {{0, kP, start}, {100, kR, none}, {200, kDone, none}, {500, kP, start}, {530, kP, none}, {560, kP, none}},
       true},
      {"a re-press stops hands-free listening; holding that press repeats nothing",
       {{0, kP, start},
        {100, kR, none},
        {400, kP, stop},
        {1060, kP, none},
        {1100, kP, none},
        {1500, kR, none},
        {1600, kP, start}},
       true},
      {"the very first press starts even though no release was ever seen", {{0, kP, start}}, true},
      {"a hold the panel could not listen to goes on hands-free; the next press stops",
       {{0, kP, start}, {800, kRu, none}, {2500, kP, stop}, {2600, kR, none}},
       false},
      {"a tap the panel could not listen to goes on hands-free as any tap", {{0, kP, start}, {100, kRu, none}}, true},
      {"a hold the panel missed: even a press right after its release stops",
       {{0, kP, start}, {800, kRu, none}, {850, kP, stop}, {900, kR, none}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceHotkeyState state;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      const auto now = t0 + milliseconds(step.at_ms);
      VoiceOutcome got = none;
      if (step.input == kDone) {
        // finish_voice reports no outcome, so got stays none and a Done step has to expect none.
        finish_voice(state);
      } else {
        // The last argument is false only for an unheard release, which does not stop listening
        // however long the hold was: 800 ms gives none.
        got = push_to_talk_step(state, step.input == kP ? P : R, now, step.input != kRu);
      }
      EXPECT_EQ(outcome_name(got), outcome_name(step.expected)) << "step " << i << " at " << step.at_ms << " ms";
    }
    EXPECT_EQ(state.active, c.active_after);
    // In these cases pressed_at ends with a value exactly when listening is still on.
    EXPECT_EQ(state.pressed_at.has_value(), c.active_after);
  }
}

TEST(PushToTalk, StopKeepsThePressHistory) {
  VoiceHotkeyState state;
  ASSERT_EQ(push_to_talk_step(state, P, t0), start);
  EXPECT_EQ(state.pressed_at, t0);
  EXPECT_EQ(state.last_pressed_at, t0);
  EXPECT_FALSE(state.released_since_press);
  // 500 ms is over the 400 ms threshold, so this stops. The stop clears active and pressed_at but
  // keeps last_pressed_at.
  ASSERT_EQ(push_to_talk_step(state, R, t0 + milliseconds(500)), stop);
  EXPECT_FALSE(state.active);
  EXPECT_FALSE(state.pressed_at);
  EXPECT_EQ(state.last_pressed_at, t0);
  EXPECT_TRUE(state.released_since_press);
}

TEST(PushToTalk, ActiveWithoutPressInstantStopsAtTheRelease) {
  VoiceHotkeyState state;
  state.active = true;  // pressed_at none
  // Without a press instant there is no hold to measure, and the release stops instead of leaving
  // listening on hands-free.
  EXPECT_EQ(push_to_talk_step(state, R, t0), stop);
  EXPECT_FALSE(state.active);
}

TEST(PushToTalk, RepressWithoutPreviousPressIsABounce) {
  VoiceHotkeyState state;
  state.active = true;
  state.released_since_press = true;
  state.pressed_at = t0;
  // last_pressed_at is empty, so there is no gap to measure and the press is ignored, though it
  // comes 5000 ms after pressed_at. It is still recorded, which gives the next press a base.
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
  // This release has nothing to stop, but it sets released_since_press; until then a press counts
  // as a repeat of the held key.
  EXPECT_EQ(push_to_talk_step(state, R, t0 + milliseconds(900)), none);
  EXPECT_TRUE(state.released_since_press);
  EXPECT_EQ(push_to_talk_step(state, P, t0 + milliseconds(950)), start);
}

// Runs `body` on a thread of its own that the test never joins, so a lock left held shows as a
// failed wait here instead of a test that hangs in a future's destructor.
template <typename Body>
std::future<bool> on_other_thread(Body body) {
  // The thread shares ownership of the promise, which therefore lives until set_value is done,
  // even after this function returns. The detached thread may outlive the test as well, so body
  // must not refer to the test's locals.
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> result = done->get_future();
  std::thread([done, body] { done->set_value(body()); }).detach();
  return result;
}

TEST(VoiceStateLock, StaysUsableAfterAnExceptionInsideTheLock) {
  *lock_voice_state() = VoiceHotkeyState{};
  try {
    // Unwinding destroys this guard before the handler is entered, which frees the lock. The
    // change to active stays; nothing is rolled back.
    auto voice = lock_voice_state();
    voice->active = true;
    throw std::runtime_error("a caller fails while holding the lock");
  } catch (const std::runtime_error&) {
  }

  // The failed caller's lock is gone: another thread gets it, and sees the change made before
  // the exception.
  auto other = on_other_thread([] {
    auto voice = lock_voice_state();
    const bool was = voice->active;
    voice->last_pressed_at = t0;
    return was;
  });
  // An ASSERT, because get() on a future that is not filled would block the test.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the lock was left held by the caller that threw";
  EXPECT_TRUE(other.get());

  // And it still excludes: while this thread holds it, another waits, and goes on at the release.
  std::future<bool> waiting;
  {
    auto voice = lock_voice_state();
    EXPECT_EQ(voice->last_pressed_at, t0);
    waiting = on_other_thread([] {
      auto voice = lock_voice_state();
      const bool saw_the_holders_write = voice->released_since_press;
      *voice = VoiceHotkeyState{};
      return saw_the_holders_write;
    });
    // Here the timeout is the passing result, so a good run spends the full 200 ms.
    EXPECT_EQ(waiting.wait_for(milliseconds(200)), std::future_status::timeout)
        << "another thread got the lock while it was held";
    // The waiter returns this field once it has the lock, so its result tells whether it saw this
    // write.
    voice->released_since_press = true;
  }
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(waiting.get()) << "the waiting thread read the state before the holder let go";
  // The waiter's reset has cleared the flag that the throwing caller left set.
  EXPECT_FALSE(lock_voice_state()->active);
}

}  // namespace
}  // namespace nimra::hotkeys
