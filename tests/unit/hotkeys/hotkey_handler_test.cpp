#include "hotkeys/hotkey_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "capture/overlay_window.h"
#include "capture/screen_source.h"
#include "capture/still_request.h"
#include "fake_app.h"
#include "hotkeys/grab_matcher.h"
#include "hotkeys/push_to_talk.h"
#include "recording_notifier.h"
#include "shell_call_fakes.h"
#include "temp_config_home.h"

// After gtest: X.h defines macros (None, Bool) that gtest's own headers use as names.
#include <X11/X.h>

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

// The panel opened by the real placement: the dot is off (no state file), no monitors are
// known, so a 100 x 100 panel goes to the fallback desktop's bottom-right corner.
const std::vector<std::string> kPanelOpened = {"panel.set_position 1796,916", "panel.show", "panel.unminimize",
                                               "panel.set_focus"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const std::vector<std::string> kStart =
    concat({{"emit nimra://hotkey \"panel\""}, kPanelOpened, {"emit nimra://voice \"start\""}});
const std::vector<std::string> kStop =
    concat({{"emit nimra://hotkey \"panel\""}, kPanelOpened, {"emit nimra://voice \"stop\""}});

class HotkeyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The push-to-talk state and the held keys are process-wide: start every test idle with
    // every key up.
    *lock_voice_state() = VoiceHotkeyState{};
    for (const auto& b : hotkey_table()) {
      if (b.action != "panel") handle_hotkey(app, b.shortcut, ShortcutState::Released, Clock::now());
    }
    app.journal->clear();
  }

  void at(int ms, const Shortcut& shortcut, ShortcutState state) {
    handle_hotkey_using(app, shortcut, state, [&] { return base + milliseconds(ms); });
  }
  std::vector<std::string> journal() { return app.journal->entries(); }

  testing::TempConfigHome config_home;
  std::unique_ptr<testing::FakeApp> owned = testing::FakeApp::with_standard_windows();
  testing::FakeApp& app = *owned;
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
      {kDashboard,
       {"emit nimra://hotkey \"dashboard\"", "dashboard.show", "dashboard.unminimize", "dashboard.set_focus"}},
      {kPanel, kStart},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(describe_shortcut(row.shortcut));
    app.journal->clear();
    at(0, row.shortcut, ShortcutState::Pressed);
    EXPECT_EQ(journal(), row.effects);
  }
}

// A press is done once. Kept for a page that loads later only when no page hears it now and
// what it asks is a page's to do: the shell itself shows the dashboard and the panel and runs
// the look, and doing them again later would bring back a window the user has closed.
TEST_F(HotkeyHandlerTest, APressIsKeptForALaterPageOnlyWhenAPageMustDoIt) {
  const int looks_before = testing::look_actions_started();
  at(0, kCapture, ShortcutState::Pressed);
  at(0, kKill, ShortcutState::Pressed);
  at(0, kDashboard, ShortcutState::Pressed);
  at(0, kLook, ShortcutState::Pressed);
  at(0, kPanel, ShortcutState::Pressed);
  // The look runs on a thread of its own, which writes to this test's app: it must be done
  // before the app goes with the test.
  ASSERT_TRUE(testing::wait_for_look_actions(looks_before + 1, std::chrono::seconds(5)));
  EXPECT_THAT(app.acts, ElementsAre("nimra://hotkey \"capture\" kept", "nimra://hotkey \"kill\" kept",
                                    "nimra://hotkey \"dashboard\" not kept", "nimra://hotkey \"look\" not kept",
                                    "nimra://hotkey \"panel\" not kept"));
}

// An X server's screen, whose pictures the overlay reads off the server itself.
class ServerScreen : public capture::ScreenSource {
 public:
  Result<std::vector<capture::Monitor>> monitors() override {
    return std::vector<capture::Monitor>{{"M", 0, 0, 1280, 1024, true}};
  }
  Result<capture::RgbaImage> copy_rect(int32_t, int32_t, uint32_t, uint32_t) override {
    return error("not read through the shell");
  }
  bool reads_pixmaps() const override { return true; }
};

TEST_F(HotkeyHandlerTest, TheCapturePressShowsTheOverlayAfterItsBroadcast) {
  app.manage<capture::ScreenSource>(std::make_shared<ServerScreen>());
  at(0, kCapture, ShortcutState::Pressed);
  // Made hidden over the dimmed screen as it is at the press, and shown at once: the pages'
  // open_overlay come later.
  EXPECT_THAT(journal(), ElementsAre("emit nimra://hotkey \"capture\"", "create overlay",
                                     "overlay.backdrop 0,0 1280x1024 #080c1259", "after 3000 ms", "overlay.show",
                                     "overlay.set_focus"));
  ASSERT_EQ(app.created.size(), 1u);
  EXPECT_FALSE(app.created[0].visible);
  ASSERT_NE(app.window("overlay"), nullptr);
  EXPECT_TRUE(*app.window("overlay")->is_visible());
}

// A screen whose pictures the desktop takes (a Wayland session's portal), answered when the
// test says.
class DesktopScreen : public capture::ScreenSource {
 public:
  Result<std::vector<capture::Monitor>> monitors() override {
    return std::vector<capture::Monitor>{{"M", 0, 0, 1280, 1024, true}};
  }
  Result<capture::RgbaImage> copy_rect(int32_t, int32_t, uint32_t, uint32_t) override {
    return error("only through the desktop");
  }
};
class LaterPicture : public capture::AsyncPicture {
 public:
  void take(const capture::DesktopBox&, capture::PictureDone done) override { asked.push_back(std::move(done)); }
  std::vector<capture::PictureDone> asked;
};

// The capture press asks the desktop for the picture at once; the pages' open_overlay joins
// it. When the desktop refuses, the pages only log it: the user is told in one notification.
TEST_F(HotkeyHandlerTest, ACapturePressWhosePictureFailsIsToldOnceInANotification) {
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  auto later = std::make_shared<LaterPicture>();
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  app.manage<capture::ScreenSource>(std::make_shared<DesktopScreen>());
  app.manage<capture::AsyncPicture>(later);
  app.manage<fw::Notifier>(notifier);
  at(0, kCapture, ShortcutState::Pressed);
  EXPECT_EQ(later->asked.size(), 1u);  // before any page has answered
  std::vector<std::string> pages;
  for (int page = 0; page < 3; ++page) {
    capture::open_selection_overlay(app,
                                    [&](Result<void> opened) { pages.push_back(opened ? "opened" : opened.error()); });
  }
  ASSERT_EQ(later->asked.size(), 1u);
  auto answer = std::move(later->asked[0]);
  answer(error("the desktop's screenshot portal: the request was refused"));
  const std::string why =
      "could not open the selection overlay: screen capture failed: the desktop's screenshot portal: the request was "
      "refused";
  EXPECT_EQ(pages, std::vector<std::string>(3, why));
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(notifier->shown(), (Shown{{"Nimra could not capture the screen", why}}));
  ::unsetenv("WAYLAND_DISPLAY");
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

// On XWayland the desktop's permission dialog takes the keyboard while Ctrl+Shift+S is still
// down, and the key's release reaches nobody. The grab's presses, as the matcher reports them
// to the handler: the user's next press is acted on, and a held key still acts once.
TEST_F(HotkeyHandlerTest, EveryRealPressActsWhenTheDesktopTookAHeldKeysRelease) {
  constexpr unsigned kKeyS = 39, kSpace = 65;
  GrabMatcher grabs(ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
  grabs.add({kKeyS, ControlMask | ShiftMask, kCapture});
  grabs.add({kSpace, ControlMask | ShiftMask, kPanel});
  grabs.set_repeat_rate({500, 33});
  auto press = [&](unsigned keycode, uint32_t ms) {
    for (const auto& [event, stamp] : grabs.press(keycode, ControlMask | ShiftMask, ms)) {
      at(static_cast<int>(stamp), event.shortcut, event.state);
    }
  };
  press(kKeyS, 0);     // the dialog comes up: no release
  press(kKeyS, 9000);  // the user's next press, after answering it
  press(kKeyS, 9500);  // held: repeats
  press(kKeyS, 9533);
  EXPECT_THAT(journal(), ElementsAre("emit nimra://hotkey \"capture\"", "emit nimra://hotkey \"capture\""));

  // Push-to-talk held 1.5 s whose release was lost stops as a hold does, and the next press
  // listens anew.
  app.journal->clear();
  press(kSpace, 20'000);
  for (uint32_t t = 20'500; t <= 21'500; t += 250) press(kSpace, t);
  press(kSpace, 30'000);
  EXPECT_EQ(journal(), concat({kStart, kStop, kStart}));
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
  EXPECT_EQ(journal(), concat({kStart, kStop}));
  EXPECT_FALSE(lock_voice_state()->active);
}

// The panel's page may still be loading when the key goes down: it takes the voice events only
// once it has subscribed, and the start kept for it reaches it then. A hold that ends before the
// panel has had a hold's time to listen is taken as a tap: no stop, listening goes on hands-free
// until the next press.
TEST_F(HotkeyHandlerTest, AHoldThePanelCouldNotListenToListensHandsFree) {
  struct Case {
    const char* name;
    std::optional<milliseconds> hearing;  // how long the panel has taken nimra://voice at the release
    bool stops;
  };
  const std::vector<Case> cases = {
      {"the panel's page has not subscribed yet", std::nullopt, false},
      {"it subscribed at the release", milliseconds(0), false},
      {"it subscribed 399 ms before the release", milliseconds(399), false},
      {"it subscribed a hold's time before the release", milliseconds(400), true},
      {"it was loaded long before", std::chrono::minutes(5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    app.hearing.clear();
    app.hearing["panel nimra://voice"] = std::nullopt;
    at(0, kPanel, ShortcutState::Pressed);
    app.hearing["panel nimra://voice"] = c.hearing;
    at(800, kPanel, ShortcutState::Released);
    EXPECT_EQ(journal(), c.stops ? concat({kStart, kStop}) : kStart);
    EXPECT_EQ(lock_voice_state()->active, !c.stops);
    if (c.stops) continue;
    // The panel, loaded by now, asks voice_state (true) and listens; the next press ends it.
    app.hearing["panel nimra://voice"] = std::chrono::seconds(3);
    at(3800, kPanel, ShortcutState::Pressed);
    at(3900, kPanel, ShortcutState::Released);
    EXPECT_EQ(journal(), concat({kStart, kStop}));
    EXPECT_FALSE(lock_voice_state()->active);
  }
}

TEST_F(HotkeyHandlerTest, DoublePressStartsHandsFreeAndStops) {
  at(0, kPanel, ShortcutState::Pressed);
  at(90, kPanel, ShortcutState::Released);
  EXPECT_EQ(journal(), kStart);             // the tap started listening and its release changed nothing
  at(150, kPanel, ShortcutState::Pressed);  // a bounce, ignored
  at(170, kPanel, ShortcutState::Released);
  EXPECT_EQ(journal(), kStart);
  at(600, kPanel, ShortcutState::Pressed);
  at(650, kPanel, ShortcutState::Released);
  EXPECT_EQ(journal(), concat({kStart, kStop}));
}

TEST_F(HotkeyHandlerTest, FailedBroadcastsLeaveTheStateChangeAndThePanel) {
  app.emit_fails = true;
  at(0, kPanel, ShortcutState::Pressed);
  EXPECT_TRUE(lock_voice_state()->active);
  at(500, kPanel, ShortcutState::Released);
  EXPECT_FALSE(lock_voice_state()->active);
  at(600, kDashboard, ShortcutState::Pressed);
  EXPECT_EQ(journal(),
            concat({kPanelOpened, kPanelOpened, {"dashboard.show", "dashboard.unminimize", "dashboard.set_focus"}}));
}

TEST_F(HotkeyHandlerTest, VoiceDoneWhileHeldThenTheNextPressStartsAgain) {
  at(0, kPanel, ShortcutState::Pressed);
  finish_voice(*lock_voice_state());
  at(900, kPanel, ShortcutState::Released);  // idle: nothing
  EXPECT_EQ(journal(), kStart);
  at(950, kPanel, ShortcutState::Pressed);
  EXPECT_EQ(journal(), concat({kStart, kStart}));
}

}  // namespace
}  // namespace nimra::hotkeys
