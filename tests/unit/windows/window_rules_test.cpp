/*
 * Checks how windows are shown and hidden, and what the attached event rules do when a window is
 * closed or moved. Tests deliver events to fake windows and look at the journal, the state file
 * and the exit code. A true result from deliver means the rule took over the close, while false
 * lets it go ahead. Dot moves pass through a saver that may write later on another thread, so
 * tests flush it or wait before reading the file.
 */
#include "windows/window_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_app.h"
#include "state/dot_place_saver.h"
#include "state/state_file.h"
#include "temp_config_home.h"

namespace nimra::windows {
namespace {

using Kind = fw::WindowEvent::Kind;
using ::testing::ElementsAre;

// The position matters only for moves. Dragging is left unset, so a drag test sets it on the
// returned event.
fw::WindowEvent event(Kind kind, fw::PhysicalPosition position = {}) {
  fw::WindowEvent e{kind, position, {}, {}};
  return e;
}

class WindowRules : public ::testing::Test {
 protected:
  WindowRules() : app_(testing::FakeApp::with_standard_windows()) {}
  testing::FakeWindow& win(const std::string& label) { return *app_->windows.at(label); }
  std::vector<std::string> journal() { return app_->journal->entries(); }

  testing::TempConfigHome home_;
  std::unique_ptr<testing::FakeApp> app_;
};

TEST_F(WindowRules, ShowingRestoresAndFocusesTryingEveryStep) {
  auto& chat = win("chat");
  chat.minimized = true;
  show_window(*app_, "chat");
  EXPECT_TRUE(chat.visible);
  EXPECT_FALSE(chat.minimized);
  EXPECT_TRUE(chat.focused);

  app_->journal->clear();
  // Both early steps fail, yet focus is still requested.
  chat.failing = {"show", "unminimize"};
  show_window(*app_, "chat");
  EXPECT_THAT(journal(), ElementsAre("chat.show (failed)", "chat.unminimize (failed)", "chat.set_focus"));
}

TEST_F(WindowRules, ShowingOrHidingAMissingWindowDoesNothing) {
  app_->windows.erase("dashboard");
  show_window(*app_, "dashboard");
  hide_window(*app_, "dashboard");
  show_window(*app_, "overlay");
  EXPECT_TRUE(journal().empty());
  win("panel").failing = {"hide"};
  hide_window(*app_, "panel");  // the error is dropped
  EXPECT_THAT(journal(), ElementsAre("panel.hide (failed)"));
}

TEST_F(WindowRules, PanelAndDashboardHideInsteadOfClosing) {
  attach_window_rules(*app_);
  for (const char* label : {"panel", "dashboard"}) {
    win(label).visible = true;
    // No state file exists here, so these two windows hide even with the dot off, unlike chat.
    EXPECT_TRUE(win(label).deliver(event(Kind::CloseRequested))) << label;
    EXPECT_FALSE(win(label).visible) << label;
  }
  EXPECT_THAT(journal(), ElementsAre("panel.hide", "dashboard.hide"));
  EXPECT_FALSE(app_->exit_code.has_value());
}

TEST_F(WindowRules, ClosingChatHidesItWhileTheDotIsOn) {
  home_.write_state(R"({"dot_enabled":true})");
  attach_window_rules(*app_);
  EXPECT_TRUE(win("chat").deliver(event(Kind::CloseRequested)));
  EXPECT_THAT(journal(), ElementsAre("chat.hide"));
  EXPECT_FALSE(app_->exit_code.has_value());
}

// With the dot off, closing chat is not held back and the application gets exit code 0. A missing
// file and a value of the wrong type both count as off.
TEST_F(WindowRules, ClosingChatEndsTheApplicationWhileTheDotIsOff) {
  attach_window_rules(*app_);
  for (const char* file : {"", R"({"dot_enabled":false})", R"({"dot_enabled":"yes"})"}) {
    // The empty entry writes nothing, so the first round runs with no state file at all.
    if (*file) home_.write_state(file);
    // Cleared each round, so an exit code left from the round before cannot satisfy the check.
    app_->exit_code.reset();
    EXPECT_FALSE(win("chat").deliver(event(Kind::CloseRequested))) << file;
    EXPECT_EQ(app_->exit_code, 0) << file;
  }
}

TEST_F(WindowRules, EveryMoveOfTheDotIsStoredKeepingTheSwitch) {
  home_.write_state(R"({"dot_position":{"x":1,"y":2,"monitor":4,"scale":2.0},"dot_enabled":true})");
  attach_window_rules(*app_);
  win("dot").deliver(event(Kind::Moved, {300, 400}));
  // Waits for the pending place to reach the file; without it the load below could still see the
  // old one.
  flush_dot_place(*app_);
  // The old monitor 4 and scale 2.0 belonged to the old place, so a move resets them to zero while
  // the switch stays on.
  EXPECT_EQ(state::load_state(*app_), (state::NimraState{state::DotPosition{300, 400, 0, 0.0}, true}));
  win("dot").deliver(event(Kind::Moved, {-20, 1000}));
  flush_dot_place(*app_);
  EXPECT_EQ(home_.read_state(), state::format_state({state::DotPosition{-20, 1000, 0, 0.0}, true}));
}

TEST_F(WindowRules, ADotDragIsSavedOffTheMainThreadAndItsEndAtOnce) {
  home_.write_state(R"({"dot_position":{"x":1,"y":2},"dot_enabled":true})");
  attach_window_rules(*app_);
  // Attaching the rules is what registers the saver.
  auto saver = app_->state<state::DotPlaceSaver>();
  ASSERT_NE(saver, nullptr);
  fw::WindowEvent step = event(Kind::Moved);
  step.dragging = true;
  for (int i = 0; i < 50; ++i) {
    // The last step, i = 49, ends at 59,69, the place that must be in the file at the end.
    step.position = {10 + i, 20 + i};
    win("dot").deliver(step);
  }
  // Fifty steps in a burst: the first written at once, the rest coalesced into what follows.
  win("dot").deliver(event(Kind::DragEnded));
  // Writes happen on another thread, so the test polls for up to five seconds; if the place never
  // arrives, the comparison after the loop fails.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end &&
         state::load_state(*app_).dot_position != state::DotPosition{59, 69, 0, 0.0}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(home_.read_state(), state::format_state({state::DotPosition{59, 69, 0, 0.0}, true}));
  // Fifty steps and the drag's end may cost three writes at most, so one write per step would fail
  // here.
  EXPECT_LE(saver->writes(), 3u);
  // Attaching again (a second setup) keeps the one saver.
  attach_window_rules(*app_);
  // A second saver would have its own pending place and could write the same file alongside the
  // first.
  EXPECT_EQ(app_->state<state::DotPlaceSaver>(), saver);
}

TEST_F(WindowRules, ClosingTheDotSwitchesItOff) {
  home_.write_state(R"({"dot_position":{"x":1,"y":2},"dot_enabled":true})");
  win("dot").visible = true;
  attach_window_rules(*app_);
  // The close is taken over, so the window is hidden rather than destroyed, and the saved place
  // stays as it was.
  EXPECT_TRUE(win("dot").deliver(event(Kind::CloseRequested)));
  EXPECT_THAT(journal(), ElementsAre("dot.hide", "emit nimra://dot-enabled false"));
  EXPECT_EQ(state::load_state(*app_), (state::NimraState{state::DotPosition{1, 2, 0, 0.0}, false}));
  // Still there for the switch to bring back.
  ASSERT_NE(app_->window("dot"), nullptr);
  EXPECT_FALSE(app_->exit_code.has_value());
}

TEST_F(WindowRules, OtherEventsAreIgnored) {
  attach_window_rules(*app_);
  for (const char* label : {"chat", "dot", "panel", "dashboard"}) {
    for (Kind kind : {Kind::Resized, Kind::Focused, Kind::Unfocused, Kind::Destroyed}) {
      EXPECT_FALSE(win(label).deliver(event(kind, {5, 5}))) << label;
    }
  }
  // The dot is left out because its moves are stored, which would create the state file checked
  // below.
  for (const char* label : {"chat", "panel", "dashboard"}) win(label).deliver(event(Kind::Moved, {5, 5}));
  EXPECT_TRUE(journal().empty());
  EXPECT_FALSE(home_.read_state().has_value());
  EXPECT_FALSE(app_->exit_code.has_value());
}

TEST_F(WindowRules, OnlyTheWindowsThatExistGetRulesAndRefusalsAreIgnored) {
  app_->windows.erase("dot");
  // Makes the panel refuse its handler; the remaining windows must still get theirs.
  win("panel").failing = {"on_event"};
  attach_window_rules(*app_);
  EXPECT_TRUE(win("panel").handlers.empty());
  EXPECT_EQ(win("dashboard").handlers.size(), 1u);
  EXPECT_EQ(win("chat").handlers.size(), 1u);
  // The panel has no rule, so its close goes ahead.
  EXPECT_FALSE(win("panel").deliver(event(Kind::CloseRequested)));
}

}  // namespace
}  // namespace nimra::windows
