/*
 * Sends menu ids and icon clicks to the tray handlers and compares what they did to a FakeApp with
 * expected journal lists. The fixture gives each test a new app, a temporary config folder for the
 * dot's switch and a one-monitor screen for the overlay. Effects are read back from the journal,
 * the window flags, the events and the exit code. The last test stands apart and checks the
 * conversion of icon pixels.
 */
#include "tray/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/screen_source.h"
#include "fake_app.h"
#include "recording_notifier.h"
#include "state/state_file.h"
#include "temp_config_home.h"
#include "tray/icon_pixmap.h"

namespace nimra::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The journal is compared as a whole, so these lists fix the order of the steps as well as their
// presence.
const std::vector<std::string> kChatShown = {"chat.show", "chat.unminimize", "chat.set_focus"};
// No state file (dot off), no monitors known: a 100 x 100 panel goes to the fallback
// desktop's bottom-right corner.
const std::vector<std::string> kPanelOpened = {"panel.set_position 1796,916", "panel.show", "panel.unminimize",
                                               "panel.set_focus"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The monitor's 1920 x 1080 at 0,0 is the size and place that the expected overlay.backdrop line
// carries.
class OneMonitor : public capture::ScreenSource {
 public:
  Result<std::vector<capture::Monitor>> monitors() override {
    return std::vector<capture::Monitor>{{"M", 0, 0, 1920, 1080, true}};
  }
  // The overlay takes a picture of the screen before it opens: a black one.
  Result<capture::RgbaImage> copy_rect(int32_t, int32_t, uint32_t width, uint32_t height) override {
    capture::RgbaImage image;
    image.width = width;
    image.height = height;
    // Starting the product with size_t keeps it out of 32-bit arithmetic. The full monitor takes
    // 1920 * 1080 * 4 = 8294400 bytes, and the zero fill covers alpha too.
    image.pixels.resize(size_t{width} * height * 4, 0);
    return image;
  }
};

class TrayMenuTest : public ::testing::Test {
 protected:
  // The source is registered under its interface type, not as OneMonitor, because the type is the
  // key the shell code looks it up by.
  void SetUp() override { app.manage<capture::ScreenSource>(std::make_shared<OneMonitor>()); }
  std::vector<std::string> journal() { return app.journal->entries(); }

  // Members are built in this order and destroyed in reverse. XDG_CONFIG_HOME thus points at the
  // temporary folder before the app exists and until it is gone, and the reference app binds to an
  // owned that is already set.
  testing::TempConfigHome config_home;
  std::unique_ptr<testing::FakeApp> owned = testing::FakeApp::with_standard_windows();
  testing::FakeApp& app = *owned;
};

TEST_F(TrayMenuTest, TheMenuHasNineEntriesInOrder) {
  std::vector<std::string> rows;
  for (const auto& e : tray_menu()) rows.push_back(e.separator ? "---" : e.id + ": " + e.text);
  EXPECT_THAT(rows, ElementsAre("open_chat: Open Nimra", "open_panel: Quick ask panel", "dashboard: Dashboard",
                                "select_screen: Select screen region", "toggle_dot: Always-on dot", "---",
                                "stop: STOP Nimra", "---", "quit: Quit Nimra"));
  EXPECT_EQ(kTooltip, "Nimra \xE2\x80\x94 your AI operating layer");
}

TEST_F(TrayMenuTest, EachIdDoesItsAction) {
  struct Row {
    std::string id;
    std::vector<std::string> effects;
  };
  // The last three rows are ids that match no entry; they must leave the journal empty.
  // select_screen expects the full panel sequence although an earlier row has already opened the
  // panel, so a visible panel is shown and focused again.
  const std::vector<Row> rows = {
      {"open_chat", kChatShown},
      {"open_panel", kPanelOpened},
      {"dashboard", {"dashboard.show", "dashboard.unminimize", "dashboard.set_focus"}},
      {"select_screen",
       concat({kPanelOpened, {"create overlay", "overlay.backdrop 0,0 1920x1080 #080c1259", "overlay.show"}})},
      {"stop", {"emit nimra://hotkey \"kill\""}},
      {"quit", {"exit 0"}},
      {"Quit", {}},  // ids are case-sensitive
      {"", {}},
      {"toggle", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // The rows share one app, so the journal is emptied to leave just this row's effects for the
    // comparison.
    app.journal->clear();
    handle_tray_menu(app, row.id);
    EXPECT_EQ(journal(), row.effects);
  }
  // The fake records the exit instead of ending the process, which is why the rows after quit
  // still run.
  EXPECT_EQ(app.exit_code, 0);
  EXPECT_FALSE(config_home.read_state());  // nothing here touches the switch
}

TEST_F(TrayMenuTest, AlwaysOnDotFlipsTheSwitchAsStoredAtTheMoment) {
  handle_tray_menu(app, "toggle_dot");  // no state file counts as off: on
  EXPECT_TRUE(state::load_state(app).dot_enabled);
  EXPECT_TRUE(app.windows["dot"]->visible);
  handle_tray_menu(app, "toggle_dot");
  EXPECT_FALSE(state::load_state(app).dot_enabled);
  EXPECT_FALSE(app.windows["dot"]->visible);

  // Switched on elsewhere (the chat window's switch) since: the next choice turns it off.
  ASSERT_TRUE(state::save_state(app, state::NimraState{std::nullopt, true}));
  handle_tray_menu(app, "toggle_dot");
  EXPECT_FALSE(state::load_state(app).dot_enabled);

  // Three choices give three broadcasts, each with the new value. The save_state call in between
  // adds none, so false appears twice in a row.
  std::vector<std::string> broadcasts;
  for (const auto& [name, payload] : app.events) broadcasts.push_back(name + " " + payload);
  EXPECT_THAT(broadcasts,
              ElementsAre("nimra://dot-enabled true", "nimra://dot-enabled false", "nimra://dot-enabled false"));
}

TEST_F(TrayMenuTest, SelectScreenKeepsThePanelAndLogsWhenTheOverlayFails) {
  // Creating the overlay fails after the panel has opened. The journal then ends with the panel's
  // steps, and the panel stays visible. This test registers no notifier, so it looks for the
  // failure in the log.
  app.create_fails_with = "no display";
  ::testing::internal::CaptureStderr();
  handle_tray_menu(app, "select_screen");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nimra: could not open the selection overlay: no display\n");
  EXPECT_EQ(journal(), kPanelOpened);
  EXPECT_TRUE(app.windows["panel"]->visible);
}

TEST_F(TrayMenuTest, SelectScreenThatFailsTellsTheUserOnce) {
  auto notifier = std::make_shared<testing::RecordingNotifier>();
  app.manage<fw::Notifier>(notifier);
  app.create_fails_with = "no display";
  ::testing::internal::CaptureStderr();
  handle_tray_menu(app, "select_screen");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nimra: could not open the selection overlay: no display\n");
  using Shown = std::vector<std::pair<std::string, std::string>>;
  // The body is the logged line without its "nimra: " prefix and newline. Comparing the whole list
  // also proves that there was exactly one notification.
  EXPECT_EQ(notifier->shown(),
            (Shown{{"Nimra could not capture the screen", "could not open the selection overlay: no display"}}));
  EXPECT_TRUE(app.windows["panel"]->visible);
}

TEST_F(TrayMenuTest, StopIgnoresAFailedBroadcastAndKeepsRunning) {
  // The failed emit leaves no journal line, and the unset exit code shows that stop does not fall
  // back to quitting.
  app.emit_fails = true;
  handle_tray_menu(app, "stop");
  EXPECT_THAT(journal(), IsEmpty());
  EXPECT_FALSE(app.exit_code);
}

TEST_F(TrayMenuTest, OnlyTheLeftButtonComingUpShowsChat) {
  using E = TrayIconEvent;
  // Each row differs from the accepted Click, Left, Up in at least one field. The last four keep
  // Left and Up, so the kind alone must rule them out.
  const std::vector<E> ignored = {
      {E::Kind::Click, E::Button::Left, E::ButtonState::Down},
      {E::Kind::Click, E::Button::Right, E::ButtonState::Up},
      {E::Kind::Click, E::Button::Right, E::ButtonState::Down},
      {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
      {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
      {E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
      {E::Kind::Move, E::Button::Left, E::ButtonState::Up},
      {E::Kind::Leave, E::Button::Left, E::ButtonState::Up},
  };
  for (const auto& e : ignored) handle_tray_click(app, e);
  EXPECT_THAT(journal(), IsEmpty());
  // Starting minimized makes the unminimize step show in the window's flag as well as in the
  // journal.
  app.windows["chat"]->minimized = true;
  handle_tray_click(app, {E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_EQ(journal(), kChatShown);
  EXPECT_TRUE(app.windows["chat"]->visible);
  EXPECT_FALSE(app.windows["chat"]->minimized);
  EXPECT_TRUE(app.windows["chat"]->focused);
}

TEST(IconPixmap, RgbaBecomesArgbInNetworkOrder) {
  // Alpha moves from the end of each pixel to its front: 11 22 33 44 becomes 44 11 22 33. These 8
  // bytes fill 2 x 1 pixels; 2 x 2 would need 16, so that call gives an empty result, as does a
  // width of 0.
  const std::vector<uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};
  const auto icon = argb_from_rgba(2, 1, rgba);
  EXPECT_EQ(icon.width, 2);
  EXPECT_EQ(icon.height, 1);
  EXPECT_THAT(icon.argb, ElementsAre(0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA, 0xBB, 0xCC));
  EXPECT_TRUE(argb_from_rgba(2, 2, rgba).argb.empty());  // too few bytes for the size
  EXPECT_TRUE(argb_from_rgba(0, 1, {}).argb.empty());
}

}  // namespace
}  // namespace nimra::tray
