#include "hotkeys/portal_bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hotkeys/global_shortcuts.h"
#include "hotkeys/registration.h"
#include "fake_app.h"

namespace nimra::hotkeys {
namespace {

TEST(PortalTrigger, TheTableInTheShortcutNotation) {
  std::vector<std::string> triggers;
  for (const auto& b : hotkey_table()) triggers.push_back(portal_trigger(b.shortcut));
  EXPECT_THAT(triggers, ::testing::ElementsAre("CTRL+SHIFT+space", "CTRL+SHIFT+s", "CTRL+ALT+l", "CTRL+ALT+d",
                                               "CTRL+SHIFT+Escape"));
}

TEST(PortalTrigger, KeysAndModifiers) {
  struct Case {
    Shortcut shortcut;
    std::string trigger;
  };
  const std::vector<Case> cases = {
      {{kSuper, "Digit7"}, "LOGO+7"},
      {{kAlt | kShift, "F12"}, "ALT+SHIFT+F12"},
      {{kControl, "Enter"}, "CTRL+Return"},
      {{kControl, "ArrowLeft"}, "CTRL+Left"},
      {{kControl | kAlt | kShift | kSuper, "KeyZ"}, "CTRL+ALT+SHIFT+LOGO+z"},
      {{kControl, "F13"}, ""},       // no such key in the notation
      {{kControl, "Fx"}, ""},        // not a function key at all
      {{kControl, "Keya"}, ""},      // codes name keys in capitals
      {{kControl, "Numpad1"}, ""},  // not among the keys the shell names
  };
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(c.shortcut), c.trigger) << c.shortcut.code;
}

TEST(PortalDescription, EveryActionHasItsOwnText) {
  std::set<std::string> texts;
  for (const auto& b : hotkey_table()) texts.insert(portal_description(b.action));
  EXPECT_EQ(texts.size(), 5u);
  EXPECT_EQ(portal_description("panel"), "Open Nimra's quick-ask panel; hold to talk");
}

TEST(BindOutcomes, ABindingTheDesktopLeftOutFailsWithItsCombination) {
  const auto outcomes = bind_outcomes(hotkey_table(), {"panel", "capture", "dashboard", "kill", "unknown"});
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_TRUE(outcomes[0].ok());
  EXPECT_TRUE(outcomes[1].ok());
  ASSERT_FALSE(outcomes[2].ok());
  EXPECT_EQ(outcomes[2].error(), "the desktop did not bind Ctrl+Alt+L");
  EXPECT_TRUE(outcomes[3].ok());
  EXPECT_TRUE(outcomes[4].ok());
  for (const auto& outcome : bind_outcomes(hotkey_table(), {})) EXPECT_FALSE(outcome.ok());
}

// A facility that must see the whole table first gets it once, before the first registration.
class BatchShortcuts : public GlobalShortcuts {
 public:
  std::vector<std::string> calls;
  void prepare(const std::vector<HotkeyBinding>& bindings) override {
    calls.push_back("prepare:" + std::to_string(bindings.size()));
  }
  Result<void> register_shortcut(const Shortcut& shortcut) override {
    calls.push_back(shortcut.code);
    return {};
  }
};

TEST(BindOutcomes, RegistrationPreparesTheWholeTableFirst) {
  testing::FakeApp app;
  auto shortcuts = std::make_shared<BatchShortcuts>();
  app.manage<GlobalShortcuts>(shortcuts);
  ::testing::internal::CaptureStdout();
  const auto registered = register_hotkeys(app);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_THAT(shortcuts->calls, ::testing::ElementsAre("prepare:5", "Space", "KeyS", "KeyL", "KeyD", "Escape"));
  EXPECT_EQ(registered.size(), 5u);
}

}  // namespace
}  // namespace nimra::hotkeys
