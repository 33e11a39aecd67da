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

}  // namespace
}  // namespace nimra::hotkeys
