/*
 * Checks both sides of asking the desktop for the hotkeys in one request: the trigger and
 * description made for a table row, and the reading of the desktop's answer. bind_outcomes turns
 * the list of bound action names into one outcome per row. The last test joins this to
 * register_hotkeys through a facility that holds the callback until the test calls it.
 */
#include "hotkeys/portal_bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <set>
#include <string>
#include <vector>

#include "fake_app.h"
#include "hotkeys/global_shortcuts.h"
#include "hotkeys/registration.h"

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
  // Modifiers come out in the order CTRL, ALT, SHIFT, LOGO. A key without a name in the notation
  // empties the whole trigger, so the result is "" and not "CTRL+" with nothing after it.
  const std::vector<Case> cases = {
      {{kSuper, "Digit7"}, "LOGO+7"},
      {{kAlt | kShift, "F12"}, "ALT+SHIFT+F12"},
      {{kControl, "Enter"}, "CTRL+Return"},
      {{kControl, "ArrowLeft"}, "CTRL+Left"},
      {{kControl | kAlt | kShift | kSuper, "KeyZ"}, "CTRL+ALT+SHIFT+LOGO+z"},
      {{kControl, "F13"}, ""},      // no such key in the notation
      {{kControl, "Fx"}, ""},       // not a function key at all
      {{kControl, "Keya"}, ""},     // codes name keys in capitals
      {{kControl, "Numpad1"}, ""},  // not among the keys the shell names
  };
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(c.shortcut), c.trigger) << c.shortcut.code;
}

TEST(PortalDescription, EveryActionHasItsOwnText) {
  std::set<std::string> texts;
  for (const auto& b : hotkey_table()) texts.insert(portal_description(b.action));
  // The set drops duplicates, so two actions sharing a text would give fewer than 5.
  EXPECT_EQ(texts.size(), 5u);
  EXPECT_EQ(portal_description("panel"), "Open Nimra's quick-ask panel; hold to talk");
}

TEST(BindOutcomes, ABindingTheDesktopLeftOutFailsWithItsCombination) {
  // "look" is missing here and "unknown" is in no row. Outcomes follow the table, so index 2 is
  // look, and the extra name adds no sixth outcome.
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

// A facility that asks the desktop for the whole table in one request and hears back later.
class LaterShortcuts : public GlobalShortcuts {
 public:
  std::vector<std::string> asked;
  Outcomes pending;
  void register_all(const std::vector<HotkeyBinding>& bindings, Outcomes done) override {
    for (const auto& b : bindings) asked.push_back(b.action);
    pending = std::move(done);
  }
  // An error here makes a fallback to single requests show up in the test.
  Result<void> register_shortcut(const Shortcut&) override { return error("asked one by one"); }
};

TEST(BindOutcomes, RegistrationAsksForTheWholeTableAndLogsWhenTheDesktopAnswers) {
  testing::FakeApp app;
  auto shortcuts = std::make_shared<LaterShortcuts>();
  app.manage<GlobalShortcuts>(shortcuts);
  // Empty until the callback runs, which tells "no answer yet" from an answer with no names. The
  // callback refers to this variable, so it must still exist when pending is called below.
  std::optional<std::vector<std::string>> registered;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  register_hotkeys(app, [&](std::vector<std::string> names) { registered = std::move(names); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing is logged before the answer";
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_THAT(shortcuts->asked, ::testing::ElementsAre("panel", "capture", "look", "dashboard", "kill"));
  ASSERT_FALSE(registered.has_value());
  ASSERT_TRUE(shortcuts->pending);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // register_hotkeys has already returned, so the logging is done by the stored callback.
  shortcuts->pending(bind_outcomes(hotkey_table(), {"panel", "capture", "dashboard", "kill"}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "nimra: hotkeys ready (panel, capture, dashboard, kill)\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "nimra: could not register the look hotkey: the desktop did not bind Ctrl+Alt+L\n");
  ASSERT_TRUE(registered.has_value());
  EXPECT_THAT(*registered, ::testing::ElementsAre("panel", "capture", "dashboard", "kill"));
}

}  // namespace
}  // namespace nimra::hotkeys
