#include "hotkeys/grab_matcher.h"

#include <gtest/gtest.h>

#include <vector>

// After gtest: X.h defines macros (None, Bool) that gtest's own headers use as names.
#include <X11/X.h>

namespace nimra::hotkeys {
namespace {

constexpr unsigned kSpace = 65, kKeyS = 39, kKeyA = 38;
const Shortcut kPanel{kControl | kShift, "Space"};
const Shortcut kCapture{kControl | kShift, "KeyS"};
const Shortcut kAltS{kControl | kAlt, "KeyS"};

GrabMatcher matcher() {
  GrabMatcher m(ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  m.add({kSpace, ControlMask | ShiftMask, kPanel});
  m.add({kKeyS, ControlMask | ShiftMask, kCapture});
  m.add({kKeyS, ControlMask | Mod1Mask, kAltS});
  return m;
}

std::optional<ShortcutEvent> pressed(const Shortcut& s) {
  return ShortcutEvent{s, ShortcutState::Pressed};
}
std::optional<ShortcutEvent> released(const Shortcut& s) {
  return ShortcutEvent{s, ShortcutState::Released};
}

TEST(GrabMatcher, LockKeysPointerButtonsAndGroupDoNotChangeTheMatch) {
  const unsigned base = ControlMask | ShiftMask;
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(Mod5Mask),
                         unsigned(LockMask | Mod2Mask | Mod5Mask), unsigned(Button1Mask), 1u << 13}) {
    SCOPED_TRACE(extra);
    auto m = matcher();
    EXPECT_EQ(m.key_pressed(kSpace, base | extra), pressed(kPanel));
    EXPECT_EQ(m.key_released(kSpace), released(kPanel));
  }
}

TEST(GrabMatcher, ModifiersMustBeExactlyTheBindings) {
  auto m = matcher();
  EXPECT_FALSE(m.key_pressed(kSpace, ControlMask));
  EXPECT_FALSE(m.key_pressed(kSpace, ControlMask | ShiftMask | Mod1Mask));
  EXPECT_FALSE(m.key_pressed(kSpace, ControlMask | ShiftMask | Mod4Mask));
  EXPECT_FALSE(m.key_pressed(kKeyA, ControlMask | ShiftMask));
  EXPECT_EQ(m.key_pressed(kKeyS, ControlMask | Mod1Mask), pressed(kAltS));
  EXPECT_EQ(m.key_released(kKeyS), released(kAltS));
  EXPECT_EQ(m.key_pressed(kKeyS, ControlMask | ShiftMask), pressed(kCapture));
}

TEST(GrabMatcher, ReleaseIsMatchedByKeycodeAfterTheModifiersWentUp) {
  auto m = matcher();
  EXPECT_EQ(m.key_pressed(kSpace, ControlMask | ShiftMask), pressed(kPanel));
  // Ctrl and Shift come up first; their releases are no binding's key.
  EXPECT_FALSE(m.key_released(37));
  EXPECT_FALSE(m.key_released(50));
  EXPECT_EQ(m.key_released(kSpace), released(kPanel));
  EXPECT_FALSE(m.key_released(kSpace));  // nothing is down any more
}

TEST(GrabMatcher, RepeatsReportTheBindingThatIsDown) {
  auto m = matcher();
  ASSERT_EQ(m.key_pressed(kKeyS, ControlMask | ShiftMask), pressed(kCapture));
  EXPECT_EQ(m.key_pressed(kKeyS, ControlMask | ShiftMask), pressed(kCapture));
  EXPECT_EQ(m.key_pressed(kKeyS, ControlMask), pressed(kCapture));  // Shift lifted while S repeats
  EXPECT_EQ(m.key_released(kKeyS), released(kCapture));
}

TEST(GrabMatcher, AReleaseWithoutItsPressIsIgnored) {
  auto m = matcher();
  EXPECT_FALSE(m.key_released(kSpace));
  EXPECT_TRUE(m.holds(kSpace, ControlMask | ShiftMask));
  EXPECT_FALSE(m.holds(kSpace, ControlMask));
}

using Timed = GrabMatcher::Timed;

// The desktop took the keyboard while Ctrl+Shift+S was down: its release never came. Repeats
// go on being repeats for as long as the server repeats a key; a press later than that is the
// user's next one, and the binding that was down ends first, when its key was last seen.
TEST(GrabMatcher, APressLaterThanAnyRepeatEndsTheHoldWhoseReleaseWasLost) {
  auto m = matcher();
  m.set_repeat_rate({500, 33});  // a window of 1000 ms
  EXPECT_EQ(m.press(kKeyS, ControlMask | ShiftMask, 10'000), (std::vector<Timed>{{*pressed(kCapture), 10'000}}));
  EXPECT_EQ(m.press(kKeyS, ControlMask | ShiftMask, 10'500), (std::vector<Timed>{{*pressed(kCapture), 10'500}}));
  EXPECT_EQ(m.press(kKeyS, ControlMask | ShiftMask, 14'000),
            (std::vector<Timed>{{*released(kCapture), 10'500}, {*pressed(kCapture), 14'000}}));
  // The new press is held as any other: its repeats are repeats, its release ends it.
  EXPECT_FALSE(m.lapsed(kKeyS, 14'600));
  EXPECT_EQ(m.key_pressed(kKeyS, ControlMask | ShiftMask, 14'600), pressed(kCapture));
  EXPECT_EQ(m.key_released(kKeyS), released(kCapture));
  EXPECT_FALSE(m.take_lapsed_hold(kKeyS, 99'000));
}

TEST(GrabMatcher, OnlyAGapLongerThanTheRepeatWindowLapses) {
  struct Row {
    RepeatRate rate;
    uint32_t last, now;
    bool lapsed;
  };
  const std::vector<Row> rows = {
      {{500, 33}, 1000, 2000, false},  // as late as a busy server repeats
      {{500, 33}, 1000, 2001, true},
      {{660, 40}, 1000, 2160, false},  // the default rate
      {{660, 40}, 1000, 2161, true},
      {{200, 900}, 1000, 2400, false},          // a slow interval counts, not only the delay
      {{500, 33}, 0xFFFF'FF00u, 0x100, false},  // across the wrap of the server's clock
      {{500, 33}, 0xFFFF'FF00u, 0x400, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.rate.delay_ms << "/" << row.rate.interval_ms << " " << row.last << " -> "
                                      << row.now);
    auto m = matcher();
    m.set_repeat_rate(row.rate);
    ASSERT_TRUE(m.key_pressed(kKeyS, ControlMask | ShiftMask, row.last));
    EXPECT_EQ(m.lapsed(kKeyS, row.now), row.lapsed);
    EXPECT_EQ(m.press(kKeyS, ControlMask | ShiftMask, row.now).size(), row.lapsed ? 2u : 1u);
  }
}

TEST(GrabMatcher, ANewPressAfterALapseIsMatchedByItsOwnModifiers) {
  auto m = matcher();
  m.set_repeat_rate({500, 33});
  ASSERT_TRUE(m.key_pressed(kKeyS, ControlMask | ShiftMask, 1000));
  // A repeat reports the binding that is down whatever the modifiers; a new press does not.
  EXPECT_EQ(m.press(kKeyS, ControlMask | Mod1Mask, 1400), (std::vector<Timed>{{*pressed(kCapture), 1400}}));
  EXPECT_EQ(m.press(kKeyS, ControlMask | Mod1Mask, 5000),
            (std::vector<Timed>{{*released(kCapture), 1400}, {*pressed(kAltS), 5000}}));
  // A lapsed key pressed with no binding's modifiers ends the hold and reports nothing else.
  EXPECT_EQ(m.press(kKeyS, ControlMask, 9000), (std::vector<Timed>{{*released(kAltS), 5000}}));
  EXPECT_TRUE(m.press(kKeyS, ControlMask, 9100).empty());
}

}  // namespace
}  // namespace nimra::hotkeys
