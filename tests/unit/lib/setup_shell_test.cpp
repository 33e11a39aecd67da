/*
 * Runs the shell's start-up routine against a fake application and checks which steps happen, in
 * what order, and what is logged. The fixture swaps the backend, tray and hotkey steps for lambdas
 * that write to the fake application's journal, where the fake windows record their calls too, so
 * one list shows the order across both. A test prepares the state file, the windows and the two
 * switches, calls run(), then reads the journal and the captured output. Attached window rules
 * leave no journal entry, so they are checked through handler counts and delivered events.
 */
#include "lib/setup_shell.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_output.h"
#include "common/log.h"
#include "fake_app.h"
#include "temp_config_home.h"

namespace nimra::shell {
namespace {

using ::testing::ElementsAre;

class SetupShell : public ::testing::Test {
 protected:
  SetupShell() : app_(testing::FakeApp::with_standard_windows()) {
    // The expected positions depend on this size: 1848 + 72 puts the dot's right edge at x 1920.
    app_->windows.at("dot")->size = {72, 72};
    steps_.start_backend = [this](fw::AppHandle&) {
      app_->journal->add("start_backend");
      log_out("bundled backend starting on http://127.0.0.1:8756");
    };
    steps_.build_tray = [this](fw::AppHandle&) -> Result<void> {
      app_->journal->add("build_tray");
      if (tray_error_) return error(tray_error_);
      return {};
    };
    steps_.build_tray_later = [this](fw::AppHandle&) { app_->journal->add("build_tray_later"); };
    steps_.register_hotkeys = [this](fw::AppHandle&, std::function<void()> done) {
      // The window rules come after the hotkeys.
      const auto chat = app_->windows.find("chat");
      // The count is taken when the step is called, so "chat rules: 0" proves that no rule was
      // attached before the hotkeys. A test may have erased chat, hence find() and the check
      // against end() instead of at().
      const size_t rules = chat == app_->windows.end() ? 0 : chat->second->handlers.size();
      app_->journal->add("register_hotkeys (chat rules: " + std::to_string(rules) + ")");
      log_out("hotkeys ready (panel, capture, look, dashboard, kill)");
      if (hotkeys_later_) {
        // Keeping the callback lets run() return with the hotkeys still unanswered; the test then
        // calls later_ itself.
        later_ = std::move(done);
      } else {
        done();
      }
    };
  }

  // Runs the routine and answers (stdout, stderr).
  std::pair<std::string, std::string> run() {
    testing::CapturedOutput output;
    setup_shell(*app_, steps_);
    // The real streams come back before the texts are read, so a failing expectation afterwards
    // prints normally.
    output.restore();
    return {output.out(), output.err()};
  }
  std::vector<std::string> journal() { return app_->journal->entries(); }

  // Declared before app_, so the temporary home exists before the application is built and
  // outlives it.
  testing::TempConfigHome home_;
  std::unique_ptr<testing::FakeApp> app_;
  SetupSteps steps_;
  // Null means the tray step succeeds; otherwise this text becomes its error.
  const char* tray_error_ = nullptr;
  bool hotkeys_later_ = false;   // the facility answers after the routine has returned
  std::function<void()> later_;  // its answer
};

TEST_F(SetupShell, ADotThatIsOnIsPlacedAndShownBeforeChat) {
  home_.write_state(R"({"dot_position":{"x":5000,"y":-40},"dot_enabled":true})");
  auto [out, err] = run();
  // The stored 5000,-40 is off the screen and is pulled back to 1848,0 before the dot is shown.
  EXPECT_THAT(journal(),
              ElementsAre("start_backend", "dot.set_position 1848,0", "dot.show", "chat.show", "chat.unminimize",
                          "chat.set_focus", "build_tray", "register_hotkeys (chat rules: 0)"));
  EXPECT_EQ(out,
            "nimra: bundled backend starting on http://127.0.0.1:8756\n"
            "nimra: hotkeys ready (panel, capture, look, dashboard, kill)\n"
            "nimra: desktop shell ready\n");
  EXPECT_EQ(err, "");
}

TEST_F(SetupShell, WithoutAStateFileTheDotIsHiddenAndChatStillShown) {
  (void)run();
  EXPECT_THAT(journal(), ElementsAre("start_backend", "dot.hide", "chat.show", "chat.unminimize", "chat.set_focus",
                                     "build_tray", "register_hotkeys (chat rules: 0)"));
  EXPECT_FALSE(home_.read_state().has_value()) << "start-up only reads the file";
}

TEST_F(SetupShell, TheRulesAreAttachedToTheWindowsThatExist) {
  app_->windows.erase("dashboard");
  (void)run();
  for (const char* label : {"chat", "dot", "panel"}) EXPECT_EQ(app_->windows.at(label)->handlers.size(), 1u) << label;
  EXPECT_TRUE(app_->windows.at("panel")->deliver({fw::WindowEvent::Kind::CloseRequested, {}, {}, {}}));
  EXPECT_FALSE(app_->windows.at("chat")->deliver({fw::WindowEvent::Kind::CloseRequested, {}, {}, {}}));
  EXPECT_EQ(app_->exit_code, 0);
}

TEST_F(SetupShell, ATrayFailureIsLoggedAndTheRestStillRuns) {
  tray_error_ = "no StatusNotifierWatcher with a host and no XEmbed tray";
  auto [out, err] = run();
  EXPECT_EQ(err, "nimra: tray unavailable: no StatusNotifierWatcher with a host and no XEmbed tray\n");
  EXPECT_THAT(journal(), ::testing::Contains("register_hotkeys (chat rules: 0)"));
  EXPECT_EQ(app_->windows.at("chat")->handlers.size(), 1u);
  EXPECT_THAT(out, ::testing::EndsWith("nimra: desktop shell ready\n"));
}

TEST_F(SetupShell, OnlyAFailedTrayIsWatchedForLater) {
  tray_error_ = "no StatusNotifierWatcher on the session bus";
  auto [out, err] = run();
  EXPECT_EQ(err, "nimra: tray unavailable: no StatusNotifierWatcher on the session bus\n");
  EXPECT_THAT(journal(), ::testing::IsSupersetOf({"build_tray", "build_tray_later"}));
  const auto entries = journal();
  const auto at = [&](const char* e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
  // at() gives an entry's index in the journal, so a difference of 1 means nothing ran in between.
  EXPECT_EQ(at("build_tray_later"), at("build_tray") + 1);
  EXPECT_EQ(at("register_hotkeys (chat rules: 0)"), at("build_tray_later") + 1);

  tray_error_ = nullptr;
  // Without this the first run's build_tray_later entry would still be found below.
  app_->journal->clear();
  (void)run();
  EXPECT_THAT(journal(), ::testing::Not(::testing::Contains("build_tray_later")));
}

TEST_F(SetupShell, MissingWindowsAndFailingWindowsDoNotStopTheStart) {
  home_.write_state(R"({"dot_enabled":true})");
  app_->windows.erase("chat");
  // Failing calls still appear in the journal, marked "(failed)", and the empty stderr below shows
  // that they are not logged as errors.
  app_->windows.at("dot")->failing = {"set_position", "show", "on_event"};
  auto [out, err] = run();
  EXPECT_THAT(journal(), ElementsAre("start_backend", "dot.set_position 1788,912 (failed)", "dot.show (failed)",
                                     "build_tray", "register_hotkeys (chat rules: 0)"));
  EXPECT_THAT(out, ::testing::EndsWith("nimra: desktop shell ready\n"));
  EXPECT_EQ(err, "");
}

TEST_F(SetupShell, HotkeysAnsweredLaterLeaveTheRulesInPlaceMeanwhile) {
  hotkeys_later_ = true;
  auto [out, err] = run();
  // The routine has returned; the desktop has not answered yet.
  ASSERT_TRUE(later_);
  // The rule is already there although later_ has not been called: attaching follows the return of
  // the hotkey step, and only the ready line waits for the answer.
  EXPECT_EQ(app_->windows.at("chat")->handlers.size(), 1u);
  EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("desktop shell ready")));
  // A close of chat in that time follows its rule (the dot is off: the application ends).
  EXPECT_FALSE(app_->windows.at("chat")->deliver({fw::WindowEvent::Kind::CloseRequested, {}, {}, {}}));
  EXPECT_EQ(app_->exit_code, 0);

  // run() has already restored its own capture, so the late line needs a new one.
  testing::CapturedOutput output;
  later_();
  output.restore();
  EXPECT_EQ(output.out(), "nimra: desktop shell ready\n");
}

}  // namespace
}  // namespace nimra::shell
