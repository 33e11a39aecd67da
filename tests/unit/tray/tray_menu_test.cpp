#include "tray/tray_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_app.h"
#include "shell_call_fakes.h"
#include "tray/icon_pixmap.h"

namespace nimra::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TrayMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::tray_fakes() = {}; }
  std::vector<std::string> journal() { return app.journal->entries(); }
  testing::FakeApp app;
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
  const std::vector<Row> rows = {
      {"open_chat", {"show_window chat"}},
      {"open_panel", {"open_quick_panel"}},
      {"dashboard", {"open_dashboard_window (no route)"}},
      {"select_screen", {"open_quick_panel", "open_selection_overlay"}},
      {"stop", {"emit nimra://hotkey \"kill\""}},
      {"quit", {"exit 0"}},
      {"Quit", {}},  // ids are case-sensitive
      {"", {}},
      {"toggle", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    app.journal->clear();
    handle_tray_menu(app, row.id);
    EXPECT_EQ(journal(), row.effects);
  }
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(TrayMenuTest, AlwaysOnDotFlipsTheSwitchAsStoredAtTheMoment) {
  handle_tray_menu(app, "toggle_dot");  // no state file: off, so it turns on
  handle_tray_menu(app, "toggle_dot");
  testing::tray_fakes().stored.dot_enabled = true;  // changed elsewhere (the chat's switch)
  handle_tray_menu(app, "toggle_dot");
  EXPECT_THAT(journal(), ElementsAre("load_state", "apply_dot_enabled true", "load_state", "apply_dot_enabled false",
                                     "load_state", "apply_dot_enabled false"));
}

TEST_F(TrayMenuTest, SelectScreenKeepsThePanelAndLogsWhenTheOverlayFails) {
  testing::tray_fakes().overlay_failure = "could not open the selection overlay: no display";
  ::testing::internal::CaptureStderr();
  handle_tray_menu(app, "select_screen");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "nimra: could not open the selection overlay: no display\n");
  EXPECT_THAT(journal(), ElementsAre("open_quick_panel", "open_selection_overlay"));
}

TEST_F(TrayMenuTest, StopIgnoresAFailedBroadcastAndKeepsRunning) {
  app.emit_fails = true;
  handle_tray_menu(app, "stop");
  EXPECT_THAT(journal(), IsEmpty());
  EXPECT_FALSE(app.exit_code);
}

TEST_F(TrayMenuTest, OnlyTheLeftButtonComingUpShowsChat) {
  using E = TrayIconEvent;
  const std::vector<E> ignored = {
      {E::Kind::Click, E::Button::Left, E::ButtonState::Down},
      {E::Kind::Click, E::Button::Right, E::ButtonState::Up},
      {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
      {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
      {E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
      {E::Kind::Move, E::Button::Left, E::ButtonState::Up},
      {E::Kind::Leave, E::Button::Left, E::ButtonState::Up},
  };
  for (const auto& e : ignored) handle_tray_click(app, e);
  EXPECT_THAT(journal(), IsEmpty());
  handle_tray_click(app, {E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_THAT(journal(), ElementsAre("show_window chat"));
}

TEST(IconPixmap, RgbaBecomesArgbInNetworkOrder) {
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
