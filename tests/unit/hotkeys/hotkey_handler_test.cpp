#include "hotkeys/hotkey_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_app.h"
#include "hotkeys/push_to_talk.h"
#include "shell_call_fakes.h"

namespace nimra::hotkeys {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Shortcut kPanel{kControl | kShift, "Space"};
const Shortcut kCapture{kControl | kShift, "KeyS"};
const Shortcut kLook{kControl | kAlt, "KeyL"};
const Shortcut kDashboard{kControl | kAlt, "KeyD"};
const Shortcut kKill{kControl | kShift, "Escape"};

class HotkeyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The push-to-talk state and the held keys are process-wide: start every test idle with
    // every key up.
    *lock_voice_state() = VoiceHotkeyState{};
    for (const auto& b : hotkey_table()) {
      if (b.action != "panel") handle_hotkey(app, b.shortcut, ShortcutState::Released);
    }
    app.journal->clear();
  }

  void at(int ms, const Shortcut& shortcut, ShortcutState state) {
    handle_hotkey_using(app, shortcut, state, [&] { return base + milliseconds(ms); });
  }
  std::vector<std::string> journal() { return app.journal->entries(); }

  testing::FakeApp app;
  const Clock::time_point base = Clock::now();
};

TEST_F(HotkeyHandlerTest, EachBindingActsOnItsPress) {
  struct Row {
    Shortcut shortcut;
    std::vector<std::string> effects;
  };
  const std::vector<Row> rows = {
      {kCapture, {"emit nimra://hotkey \"capture\""}},
      {kKill, {"emit nimra://hotkey \"kill\""}},
      {kDashboard, {"emit nimra://hotkey \"dashboard\"", "open_dashboard_window (no route)"}},
      {kPanel, {"emit nimra://hotkey \"panel\"", "open_quick_panel", "emit nimra://voice \"start\""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(describe_shortcut(row.shortcut));
    app.journal->clear();
    at(0, row.shortcut, ShortcutState::Pressed);
    EXPECT_EQ(journal(), row.effects);
  }
}

TEST_F(HotkeyHandlerTest, OnlyTheExactCombinationMatches) {
  const std::vector<Shortcut> strangers = {
      {kControl | kShift | kAlt, "Space"},  // one modifier too many
      {kControl, "Space"},                  // one too few
      {kControl | kAlt, "KeyS"},            // capture's key with look's modifiers
      {kControl | kShift, "space"},         // codes are case-sensitive
      {kControl | kShift, "KeyA"},
      {0, "Escape"},
  };
  for (const auto& s : strangers) {
    at(0, s, ShortcutState::Pressed);
    at(10, s, ShortcutState::Released);
  }
  EXPECT_THAT(journal(), IsEmpty());
  EXPECT_FALSE(lock_voice_state()->active);
  EXPECT_FALSE(lock_voice_state()->released_since_press);
}

TEST_F(HotkeyHandlerTest, FindBindingAnswersTheTableEntry) {
  const auto table = hotkey_table();
  ASSERT_EQ(table.size(), 5u);
  std::vector<std::string> names;
  for (const auto& b : table) names.push_back(b.action + "=" + describe_shortcut(b.shortcut));
  EXPECT_THAT(names, ElementsAre("panel=Ctrl+Shift+Space", "capture=Ctrl+Shift+S", "look=Ctrl+Alt+L",
                                 "dashboard=Ctrl+Alt+D", "kill=Ctrl+Shift+Escape"));
  EXPECT_EQ(find_binding(table, kLook)->action, "look");
  EXPECT_FALSE(find_binding(table, Shortcut{kControl | kAlt, "KeyX"}));
}

TEST_F(HotkeyHandlerTest, ReleasesOfTheBroadcastActionsDoNothing) {
  for (const auto& s : {kCapture, kLook, kDashboard, kKill}) at(0, s, ShortcutState::Released);
  EXPECT_THAT(journal(), IsEmpty());
}

TEST_F(HotkeyHandlerTest, AHeldKeyActsOncePerPressUntilItsRelease) {
  at(0, kCapture, ShortcutState::Pressed);
  at(30, kCapture, ShortcutState::Pressed);  // auto-repeat
  at(60, kCapture, ShortcutState::Pressed);
  at(90, kKill, ShortcutState::Pressed);  // another key is not affected
  at(120, kCapture, ShortcutState::Released);
  at(150, kCapture, ShortcutState::Pressed);
  EXPECT_THAT(journal(), ElementsAre("emit nimra://hotkey \"capture\"", "emit nimra://hotkey \"kill\"",
                                     "emit nimra://hotkey \"capture\""));
}

TEST_F(HotkeyHandlerTest, EveryLookPressStartsItsOwnLookAction) {
  const int before = testing::look_actions_started();
  at(0, kLook, ShortcutState::Pressed);
  at(20, kLook, ShortcutState::Released);
  at(40, kLook, ShortcutState::Pressed);
  at(50, kLook, ShortcutState::Pressed);  // repeat: no third action
  at(60, kLook, ShortcutState::Released);
  ASSERT_TRUE(testing::wait_for_look_actions(before + 2, std::chrono::seconds(5)));
  const auto entries = journal();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "emit nimra://hotkey \"look\""), 2);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "run_look_action"), 2);
  // The broadcast of a press comes before the action it starts.
  EXPECT_EQ(entries.front(), "emit nimra://hotkey \"look\"");
}

TEST_F(HotkeyHandlerTest, HoldToTalkStartsAtThePressAndStopsAtTheRelease) {
  at(0, kPanel, ShortcutState::Pressed);
  at(35, kPanel, ShortcutState::Pressed);  // repeats while held
  at(70, kPanel, ShortcutState::Pressed);
  EXPECT_TRUE(lock_voice_state()->active);
  at(800, kPanel, ShortcutState::Released);
  EXPECT_THAT(journal(),
              ElementsAre("emit nimra://hotkey \"panel\"", "open_quick_panel", "emit nimra://voice \"start\"",
                          "emit nimra://hotkey \"panel\"", "open_quick_panel", "emit nimra://voice \"stop\""));
  EXPECT_FALSE(lock_voice_state()->active);
}

TEST_F(HotkeyHandlerTest, DoublePressStartsHandsFreeAndStops) {
  at(0, kPanel, ShortcutState::Pressed);
  at(90, kPanel, ShortcutState::Released);
  EXPECT_EQ(journal().size(), 3u);          // the tap started listening and its release changed nothing
  at(150, kPanel, ShortcutState::Pressed);  // a bounce, ignored
  at(170, kPanel, ShortcutState::Released);
  EXPECT_EQ(journal().size(), 3u);
  at(600, kPanel, ShortcutState::Pressed);
  at(650, kPanel, ShortcutState::Released);
  EXPECT_THAT(journal(),
              ElementsAre("emit nimra://hotkey \"panel\"", "open_quick_panel", "emit nimra://voice \"start\"",
                          "emit nimra://hotkey \"panel\"", "open_quick_panel", "emit nimra://voice \"stop\""));
}

TEST_F(HotkeyHandlerTest, FailedBroadcastsLeaveTheStateChangeAndThePanel) {
  app.emit_fails = true;
  at(0, kPanel, ShortcutState::Pressed);
  EXPECT_TRUE(lock_voice_state()->active);
  at(500, kPanel, ShortcutState::Released);
  EXPECT_FALSE(lock_voice_state()->active);
  at(600, kDashboard, ShortcutState::Pressed);
  EXPECT_THAT(journal(), ElementsAre("open_quick_panel", "open_quick_panel", "open_dashboard_window (no route)"));
}

TEST_F(HotkeyHandlerTest, VoiceDoneWhileHeldThenTheNextPressStartsAgain) {
  at(0, kPanel, ShortcutState::Pressed);
  finish_voice(*lock_voice_state());
  at(900, kPanel, ShortcutState::Released);  // idle: nothing
  EXPECT_EQ(journal().size(), 3u);
  at(950, kPanel, ShortcutState::Pressed);
  ASSERT_EQ(journal().size(), 6u);
  EXPECT_EQ(journal().back(), "emit nimra://voice \"start\"");
}

}  // namespace
}  // namespace nimra::hotkeys
