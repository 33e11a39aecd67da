/*
 * Checks which backdrop an overlay gets, and that a StillScreen goes on answering from the one
 * picture it took. take() copies the box around all monitors once from a screen source, and
 * copy_rect() then cuts from that copy. The fake source records its copies and fails on demand,
 * which shows whether the live screen was asked again.
 */
#include "capture/overlay_backdrop.h"

#include <gtest/gtest.h>

#include "capture/still_screen.h"
#include "fake_screen.h"

namespace nimra::capture {
namespace {

TEST(OverlayBackdrop, AStillPictureWithOrWithoutACompositorAndInAWaylandSession) {
  struct Case {
    bool compositor, wayland;
    OverlayBackdrop expected;
  };
  for (const Case& c :
       {Case{true, false, OverlayBackdrop::StillPicture}, Case{false, false, OverlayBackdrop::StillPicture},
        Case{true, true, OverlayBackdrop::StillPicture}, Case{false, true, OverlayBackdrop::StillPicture}}) {
    EXPECT_EQ(choose_overlay_backdrop(c.compositor, c.wayland), c.expected) << c.compositor << c.wayland;
  }
}

TEST(StillScreen, OnePictureOfTheDesktopBoxAnswersLaterCopiesAsTheScreenWas) {
  testing::FakeScreenSource live;
  live.monitor_table = {{"A", -1280, 0, 1280, 1024, false}, {"B", 0, 56, 1920, 1080, true}};
  auto still = StillScreen::take(live);
  ASSERT_TRUE(still) << still.error();
  ASSERT_EQ(live.copies.size(), 1u);
  // The box runs from x -1280 to 0 + 1920, so it is 3200 wide; its height is the larger of 1024
  // and 56 + 1080 = 1136.
  EXPECT_EQ(live.copies[0], std::make_tuple(-1280, 0, 3200u, 1136u));
  EXPECT_EQ((*still)->box(), (DesktopBox{-1280, 0, 3200, 1136}));
  EXPECT_EQ(*(*still)->monitors(), live.monitor_table);

  // From here on a live copy would fail, so a picture can only come from the one held.
  live.copy_error = "the screen changed";
  // Columns -5 to 4 cross from monitor A to B, and the coordinates are those of the desktop, not
  // of the picture.
  auto copy = (*still)->copy_rect(-5, 60, 10, 3);
  ASSERT_TRUE(copy) << copy.error();
  ASSERT_EQ(copy->pixels.size(), 10u * 3 * 4);
  for (uint32_t row = 0; row < 3; ++row) {
    for (uint32_t col = 0; col < 10; ++col) {
      const auto want = testing::FakeScreenSource::pixel_at(-5 + int64_t{col}, 60 + int64_t{row});
      const uint8_t* got = copy->pixels.data() + (size_t{row} * 10 + col) * 4;
      EXPECT_EQ((std::array<uint8_t, 4>{got[0], got[1], got[2], got[3]}), want) << col << "," << row;
    }
  }
  EXPECT_EQ(live.copies.size(), 1u);
  // Whole edges are inside; one pixel past any edge is not.
  EXPECT_TRUE((*still)->copy_rect(-1280, 0, 3200, 1136));
  // The box ends at x 1920 and y 1136: 1911 + 10 and 1127 + 10 are each one pixel too far. An
  // empty rectangle is refused too.
  for (auto [x, y, w, h] : {std::tuple{-1281, 0, 10u, 10u}, std::tuple{-1280, -1, 10u, 10u},
                            std::tuple{1911, 0, 10u, 10u}, std::tuple{0, 1127, 10u, 10u}, std::tuple{0, 0, 0u, 10u}}) {
    EXPECT_FALSE((*still)->copy_rect(x, y, w, h)) << x << "," << y << " " << w << "x" << h;
  }
}

TEST(StillScreen, TheLiveScreensFailuresAreTheTakersErrors) {
  testing::FakeScreenSource live;
  EXPECT_EQ(StillScreen::take(live).error(), "no monitors were reported by the platform");
  live.monitor_table = {{"A", 0, 0, 100, 100, true}};
  live.copy_error = "BadMatch";
  EXPECT_EQ(StillScreen::take(live).error(), "screen capture failed: BadMatch");
  // The copy error is still set, so this answer also shows that the monitors are listed before
  // anything is copied.
  live.monitors_error = "no RandR";
  EXPECT_EQ(StillScreen::take(live).error(), "could not enumerate monitors: no RandR");
}

}  // namespace
}  // namespace nimra::capture
