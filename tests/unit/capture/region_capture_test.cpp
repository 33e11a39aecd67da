/*
 * Tests the path from a requested region to an encoded picture: choose a monitor, cut the region
 * to it, copy those pixels, and encode them as a base64 PNG. The first two steps are checked alone
 * with tables of cases. The whole path then runs against a fake screen that records the copies
 * asked of it and whose pixel at any desktop position is known, so a decoded picture can be
 * compared with its source. The last test covers the box around all monitors, from a plain list
 * and from a screen source.
 */
#include "capture/region_capture.h"

#include <gtest/gtest.h>

#include <climits>

#include "capture/desktop_box.h"
#include "fake_screen.h"
#include "png_reader.h"

namespace nimra::capture {
namespace {

using testing::FakeScreenSource;

// Two monitors side by side, the second one smaller: the layout of most of these tests.
std::vector<Monitor> two_monitors() {
  // The monitors meet at x = 1920 and the right one ends at x = 3200. It is also 56 rows shorter,
  // so a point such as (2000, 1050) lies on neither.
  return {{"left", 0, 0, 1920, 1080, true}, {"right", 1920, 0, 1280, 1024, false}};
}

// One row of the table: expected is an index into monitors, and what is printed when the row
// fails.
struct ChoiceCase {
  const char* what;
  std::vector<Monitor> monitors;
  Region region;
  size_t expected;
};

// The deciding point is x + width / 2 and y + height / 2 in whole numbers, and a monitor holds its
// left and top edge but not its right and bottom one. So 1820 + 200 / 2 = 1920 is on the right
// monitor, while 1819 + 201 / 2 = 1919 is still on the left. When no monitor holds the point, the
// region's own index decides, and an index outside the list gives 0.
TEST(ChooseMonitor, FollowsTheCentreAndTheFallbacks) {
  const std::vector<Monitor> stacked = {{"low", 0, 0, 1920, 1080, true}, {"high", 0, -1080, 1920, 1080, false}};
  const std::vector<Monitor> far_left = {{"a", 0, 0, 1920, 1080, true}, {"b", INT32_MIN, 0, 2000, 1080, false}};
  const ChoiceCase cases[] = {
      {"corner inside the first", two_monitors(), {100, 100, 0, 0, 0}, 0},
      {"corner inside the second", two_monitors(), {2000, 100, 0, 0, 0}, 1},
      {"last column of the first", two_monitors(), {1919, 500, 0, 0, 0}, 0},
      {"centre on the shared edge belongs to the right one", two_monitors(), {1820, 500, 200, 10, 0}, 1},
      {"odd width drops the remainder", two_monitors(), {1819, 500, 201, 10, 0}, 0},
      {"top edge belongs to the lower monitor", stacked, {100, 0, 0, 0, 0}, 0},
      {"one row up is the upper monitor", stacked, {100, -1, 0, 0, 0}, 1},
      {"bottom edge belongs to no monitor: index fallback", two_monitors(), {100, 1080, 0, 0, 1}, 1},
      {"corner on no monitor, monitor 1", two_monitors(), {5000, 5000, 0, 0, 1}, 1},
      {"corner on no monitor, index out of range", two_monitors(), {5000, 5000, 0, 0, 7}, 0},
      {"index fallback with a huge index", two_monitors(), {-10, -10, 0, 0, UINT64_MAX}, 0},
      // In 32 bits the centre would wrap around to INT32_MIN and land on "b".
      {"a centre beyond the 32-bit range lies on no monitor", far_left, {INT32_MAX, 0, 2, 2, 0}, 0},
      {"a monitor reaching past INT32_MAX still holds its pixels",
       {{"a", 0, 0, 100, 100, true}, {"edge", INT32_MAX - 10, 0, 1000, 100, false}},
       {INT32_MAX - 5, 10, 0, 0, 0},
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_monitor(c.monitors, c.region), c.expected) << c.what;
  }
}

struct CropCase {
  const char* what;
  Monitor monitor;
  Region region;
  DesktopRect expected;
};

// A zero width or height asks for the whole monitor, whatever the other numbers say. Otherwise the
// result is the overlap: 1800 + 300 = 2100 is cut at 1920, which leaves 120 columns. No overlap
// gives a zero width or height, not a negative one that would wrap around.
TEST(PicturedRect, IsTheRegionCutToItsMonitor) {
  const Monitor left{"left", 0, 0, 1920, 1080, true};
  const Monitor right{"right", 1920, 0, 1280, 1024, false};
  const Monitor negative{"neg", -1280, -200, 1280, 1024, false};
  const CropCase cases[] = {
      {"width 0 is the whole monitor", right, {2000, 100, 0, 300, 0}, {1920, 0, 1280, 1024}},
      {"height 0 is the whole monitor", left, {10, 10, 300, 0, 0}, {0, 0, 1920, 1080}},
      {"inside stays as it is", left, {100, 200, 300, 150, 0}, {100, 200, 300, 150}},
      {"cut at the right edge", left, {1800, 100, 300, 50, 0}, {1800, 100, 120, 50}},
      {"cut at the bottom edge", right, {2000, 1000, 50, 100, 0}, {2000, 1000, 50, 24}},
      // Starting 100 pixels left of the monitor: the 100 pixels off it are not shown, and the
      // rest is not widened to make up for them.
      {"intersection at the left", right, {1820, 100, 300, 50, 0}, {1920, 100, 200, 50}},
      {"intersection at the top", left, {100, -50, 200, 100, 0}, {100, 0, 200, 50}},
      {"negative coordinates", negative, {-1300, -250, 100, 100, 0}, {-1280, -200, 80, 50}},
      {"larger than the monitor on every side", left, {-10, -10, 5000, 5000, 0}, {0, 0, 1920, 1080}},
      {"the whole 32-bit plane", left, {INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX, 0}, {0, 0, 1920, 1080}},
      {"starting at the right edge is empty", left, {1920, 100, 300, 50, 0}, {1920, 100, 0, 50}},
      {"entirely above is empty", left, {100, -500, 300, 50, 0}, {100, 0, 300, 0}},
      {"far beyond is empty and stays in range",
       left,
       {INT32_MAX, INT32_MAX, UINT32_MAX, 5, 0},
       {INT32_MAX, INT32_MAX, 0, 0}},
  };
  for (const auto& c : cases) {
    const DesktopRect got = pictured_rect(c.monitor, c.region);
    EXPECT_EQ(got.width, c.expected.width) << c.what;
    EXPECT_EQ(got.height, c.expected.height) << c.what;
    // For an empty result only the size is compared; the x and y written in those rows are not
    // checked.
    if (!c.expected.empty()) {
      EXPECT_EQ(got, c.expected) << c.what;
    }
  }
}

// Decodes a capture and checks every pixel against the fake desktop at `rect`.
void expect_desktop_pixels(const std::string& base64, const DesktopRect& rect) {
  bool ok = false;
  const auto png = testing::base64_decode(base64, &ok);
  // A failed ASSERT returns from this helper only, so the calling test carries on after it.
  ASSERT_TRUE(ok) << "not standard base64";
  const auto decoded = testing::read_png(png);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.width, rect.width);
  ASSERT_EQ(decoded.height, rect.height);
  // Together with the depth of 8 this makes a pixel exactly four bytes, which the offset and the
  // comparison below depend on.
  ASSERT_EQ(decoded.colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
  ASSERT_EQ(decoded.bit_depth, 8);
  // Mismatches are counted and reported once, as a wrong picture could otherwise print over a
  // million failures.
  size_t wrong = 0;
  for (uint32_t y = 0; y < rect.height; ++y) {
    for (uint32_t x = 0; x < rect.width; ++x) {
      // Widened before adding: in 32 bits a negative x plus the unsigned loop counter would be
      // computed as unsigned, turning -1280 + 0 into 4294966016.
      const auto want = FakeScreenSource::pixel_at(int64_t{rect.x} + x, int64_t{rect.y} + y);
      const uint8_t* got = decoded.rgba.data() + (size_t{y} * rect.width + x) * 4;
      if (std::memcmp(got, want.data(), 4) != 0) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u) << "pixels differ from the desktop";
}

TEST(CaptureRegion, WholeMonitorAtFullResolution) {
  FakeScreenSource screen;
  screen.monitor_table = two_monitors();
  // The region names monitor 0, but its corner lies on monitor 1, and the position wins over the
  // index.
  auto got = capture_region(screen, {2500, 300, 0, 0, 0});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->monitor, 1u);
  EXPECT_EQ(got->pictured, (DesktopRect{1920, 0, 1280, 1024}));
  ASSERT_EQ(screen.copies.size(), 1u);
  EXPECT_EQ(screen.copies[0], std::make_tuple(1920, 0, 1280u, 1024u));
  expect_desktop_pixels(got->image, got->pictured);
}

TEST(CaptureRegion, CropsCopyOnlyThePicturedPixels) {
  FakeScreenSource screen;
  screen.monitor_table = two_monitors();
  // Starts 100 pixels left of the right-hand monitor, centre on it.
  auto got = capture_region(screen, {1820, 40, 300, 70, 0});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->pictured, (DesktopRect{1920, 40, 200, 70}));
  ASSERT_EQ(screen.copies.size(), 1u);
  EXPECT_EQ(screen.copies[0], std::make_tuple(1920, 40, 200u, 70u));
  expect_desktop_pixels(got->image, got->pictured);

  // The centre (1900, 1100) is below both monitors, so index 0 picks the left one. The cut then
  // leaves 1920 - 1850 = 70 columns and 1080 - 1000 = 80 rows.
  auto cut = capture_region(screen, {1850, 1000, 100, 200, 0});
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut->pictured, (DesktopRect{1850, 1000, 70, 80}));
  expect_desktop_pixels(cut->image, cut->pictured);
}

TEST(CaptureRegion, AnswersBase64OfAPngWithoutPrefix) {
  FakeScreenSource screen;
  screen.monitor_table = two_monitors();
  auto text = capture_region_png(screen, {10, 10, 33, 17, 0});
  ASSERT_TRUE(text.ok()) << text.error();
  // The eight signature bytes fill ten base64 characters and four bits of the eleventh. Its last
  // two bits come from the chunk length that follows, whose first byte is zero, so all eleven are
  // fixed.
  EXPECT_EQ(text->rfind("iVBORw0KGgo", 0), 0u) << "base64 of the PNG signature first";
  EXPECT_EQ(text->find("data:"), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
}

// Each stage puts its own prefix before the cause, so the text tells whether listing, copying or
// encoding failed.
TEST(CaptureRegion, ErrorTexts) {
  {
    FakeScreenSource screen;
    screen.monitors_error = "the display went away";
    auto got = capture_region_png(screen, {0, 0, 0, 0, 0});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "could not enumerate monitors: the display went away");
  }
  {
    FakeScreenSource screen;
    auto got = capture_region_png(screen, {0, 0, 0, 0, 0});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "no monitors available");
  }
  {
    FakeScreenSource screen;
    screen.monitor_table = two_monitors();
    screen.copy_error = "BadMatch";
    auto got = capture_region_png(screen, {0, 0, 0, 0, 0});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "screen capture failed: BadMatch");
  }
  {
    FakeScreenSource screen;
    // Width 0 asks for the whole monitor, which here has no pixels. This counts as a failed
    // capture, unlike the empty crop below, which fails in encoding.
    screen.monitor_table = {{"dead", 0, 0, 0, 0, true}};
    auto got = capture_region_png(screen, {0, 0, 0, 0, 0});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("screen capture failed: ", 0), 0u) << got.error();
    EXPECT_TRUE(screen.copies.empty());
  }
  {
    // Chosen through the index fallback, starting beyond the monitor's right edge: nothing of
    // it lies on the monitor, and a PNG cannot hold an empty picture.
    FakeScreenSource screen;
    screen.monitor_table = two_monitors();
    auto got = capture_region_png(screen, {3300, 10, 100, 100, 1});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind("could not encode PNG: ", 0), 0u) << got.error();
    EXPECT_TRUE(screen.copies.empty()) << "nothing to copy for an empty crop";
  }
}

TEST(CaptureRegion, ReadsTheMonitorsAfreshEachTime) {
  FakeScreenSource screen;
  screen.monitor_table = two_monitors();
  auto first = capture_region(screen, {2000, 10, 0, 0, 0});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->pictured.width, 1280u);
  // Only the table changes between the two calls, so a monitor list kept from the first one would
  // still give 1280.
  screen.monitor_table[1].width = 1600;  // the right monitor changed its mode
  auto second = capture_region(screen, {2000, 10, 0, 0, 0});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->pictured.width, 1600u);
}

TEST(DesktopBounds, HoldsEveryMonitor) {
  EXPECT_EQ(*desktop_bounds(std::vector<Monitor>{{"a", 0, 0, 1920, 1080, true}, {"b", 1920, 0, 1920, 1080, false}}),
            (DesktopBox{0, 0, 3840, 1080}));
  // The box runs from -1280 to 1920, so it is 3200 wide, and down to the lower of the two bottom
  // edges, 100 + 1024 = 1124.
  EXPECT_EQ(*desktop_bounds(std::vector<Monitor>{{"a", 0, 0, 1920, 1080, true}, {"b", -1280, 100, 1280, 1024, false}}),
            (DesktopBox{-1280, 0, 3200, 1124}));
  EXPECT_EQ(*desktop_bounds(std::vector<Monitor>{{"a", 0, 0, 1920, 1080, true}, {"b", 0, -1080, 1920, 1080, false}}),
            (DesktopBox{0, -1080, 1920, 2160}));

  auto empty = desktop_bounds(std::vector<Monitor>{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "no monitors were reported by the platform");

  FakeScreenSource broken;
  broken.monitors_error = "no RandR";
  auto failed = desktop_bounds(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "could not enumerate monitors: no RandR");

  // An empty list from a working source gives the same text as the empty vector above, without the
  // enumeration prefix.
  FakeScreenSource none;
  auto nothing = desktop_bounds(none);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "no monitors were reported by the platform");
}

}  // namespace
}  // namespace nimra::capture
