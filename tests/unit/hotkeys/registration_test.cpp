/*
 * Checks how register_hotkeys reports its work: the list given to its callback, a stderr line for
 * a refused hotkey, and a closing line that names the ready ones or says there are none.
 * FakeShortcuts plays a facility that answers at once, and register_with gathers the list and both
 * output streams for the tests to compare.
 */
#include "hotkeys/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_app.h"
#include "hotkeys/global_shortcuts.h"

namespace nimra::hotkeys {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Overrides only the single request; the inherited register_all goes through the table and calls
// it for each row.
class FakeShortcuts : public GlobalShortcuts {
 public:
  std::set<std::string> taken;  // codes of keys another program holds
  std::vector<std::string> asked;
  Result<void> register_shortcut(const Shortcut& shortcut) override {
    // Recorded before the check, so asked holds the refused keys too.
    asked.push_back(shortcut.code);
    // Matched by key code alone; the modifiers play no part.
    if (taken.count(shortcut.code)) return error(describe_shortcut(shortcut) + " is taken by another program");
    return {};
  }
};

struct Logged {
  std::vector<std::string> registered;
  std::string out;
  std::string err;
};

// The callback writes to locals by reference, which works because the answer comes before
// register_hotkeys returns. The answered flag tells an empty list from no answer. Both captures
// are ended here, so the next call can start new ones.
Logged register_with(fw::AppHandle& app) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Logged logged;
  bool answered = false;
  register_hotkeys(app, [&](std::vector<std::string> registered) {
    logged.registered = std::move(registered);
    answered = true;
  });
  EXPECT_TRUE(answered) << "a facility that answers at once is answered before register_hotkeys returns";
  logged.out = ::testing::internal::GetCapturedStdout();
  logged.err = ::testing::internal::GetCapturedStderr();
  return logged;
}

TEST(RegisterHotkeys, AllFreeGivesTheReadyLineInTableOrder) {
  testing::FakeApp app;
  auto shortcuts = std::make_shared<FakeShortcuts>();
  app.manage<GlobalShortcuts>(shortcuts);
  const auto logged = register_with(app);
  EXPECT_THAT(shortcuts->asked, ElementsAre("Space", "KeyS", "KeyL", "KeyD", "Escape"));
  EXPECT_THAT(logged.registered, ElementsAre("panel", "capture", "look", "dashboard", "kill"));
  EXPECT_EQ(logged.out, "nimra: hotkeys ready (panel, capture, look, dashboard, kill)\n");
  EXPECT_EQ(logged.err, "");
}

TEST(RegisterHotkeys, OnlyLookTaken) {
  testing::FakeApp app;
  auto shortcuts = std::make_shared<FakeShortcuts>();
  shortcuts->taken = {"KeyL"};
  app.manage<GlobalShortcuts>(shortcuts);
  const auto logged = register_with(app);
  // One refusal does not stop the rows after it: dashboard and kill come after look in the table
  // and are still registered.
  EXPECT_THAT(logged.registered, ElementsAre("panel", "capture", "dashboard", "kill"));
  EXPECT_EQ(logged.err, "nimra: could not register the look hotkey: Ctrl+Alt+L is taken by another program\n");
  EXPECT_EQ(logged.out, "nimra: hotkeys ready (panel, capture, dashboard, kill)\n");
}

TEST(RegisterHotkeys, AllTakenGivesFiveLinesThenTheNoneLine) {
  testing::FakeApp app;
  auto shortcuts = std::make_shared<FakeShortcuts>();
  shortcuts->taken = {"Space", "KeyS", "KeyL", "KeyD", "Escape"};
  app.manage<GlobalShortcuts>(shortcuts);
  const auto logged = register_with(app);
  EXPECT_THAT(logged.registered, IsEmpty());
  // With nothing registered there is no ready line; the closing line goes to stderr instead.
  EXPECT_EQ(logged.out, "");
  EXPECT_EQ(logged.err,
            "nimra: could not register the panel hotkey: Ctrl+Shift+Space is taken by another program\n"
            "nimra: could not register the capture hotkey: Ctrl+Shift+S is taken by another program\n"
            "nimra: could not register the look hotkey: Ctrl+Alt+L is taken by another program\n"
            "nimra: could not register the dashboard hotkey: Ctrl+Alt+D is taken by another program\n"
            "nimra: could not register the kill hotkey: Ctrl+Shift+Escape is taken by another program\n"
            "nimra: no global hotkeys could be registered\n");
}

TEST(RegisterHotkeys, WithoutTheFacilityEveryBindingFails) {
  testing::FakeApp app;
  // Nothing is managed as GlobalShortcuts here. The check below covers the end of the output: the
  // last row's failure, directly followed by the closing line.
  const auto logged = register_with(app);
  EXPECT_THAT(logged.registered, IsEmpty());
  EXPECT_THAT(
      logged.err,
      ::testing::HasSubstr("nimra: could not register the kill hotkey: the global-shortcut facility is not attached\n"
                           "nimra: no global hotkeys could be registered\n"));
}

}  // namespace
}  // namespace nimra::hotkeys
