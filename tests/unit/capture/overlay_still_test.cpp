#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/still_screen.h"
#include "png_reader.h"

namespace nimra::capture {
namespace {

std::shared_ptr<StillScreen> still_of(uint8_t red) {
  RgbaImage picture{2, 1, {red, 0, 0, 255, red, 0, 0, 255}};
  return *StillScreen::of({Monitor{"one", 0, 0, 2, 1, true}}, DesktopBox{0, 0, 2, 1}, std::move(picture));
}

// A pending read that counts its calls and answers what it is told.
struct Reads {
  int calls = 0;
  Result<std::shared_ptr<StillScreen>> answer = still_of(7);
  OverlayStill::Reader reader() {
    return [this]() -> Result<std::shared_ptr<StillScreen>> {
      ++calls;
      return answer;
    };
  }
};

const char kOwner = 'a', kOtherOwner = 'b';

TEST(OverlayStill, APendingPictureIsReadOnceWhenFirstAskedFor) {
  OverlayStill held;
  Reads reads;
  held.set_pending(&kOwner, reads.reader());
  EXPECT_EQ(held.get(), nullptr);  // not read by a plain look
  EXPECT_EQ(reads.calls, 0);

  auto first = held.get_or_read();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ((*first)->picture().pixels[0], 7);
  auto again = held.get_or_read();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(held.get(), *first);
  EXPECT_EQ(reads.calls, 1);

  // Read, it still goes with its own overlay only.
  held.clear_of(&kOtherOwner);
  EXPECT_EQ(held.get(), *first);
  held.clear_of(&kOwner);
  EXPECT_EQ(held.get(), nullptr);
  auto after = held.get_or_read();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, nullptr);

  // A picture set otherwise is no overlay's to drop by owner.
  held.set(still_of(3));
  held.clear_of(&kOwner);
  EXPECT_NE(held.get(), nullptr);
}

TEST(OverlayStill, APendingPictureIsDroppedUnreadByWhatReplacesItOrByItsOwnOverlayOnly) {
  Reads reads;
  {
    OverlayStill held;
    held.set_pending(&kOwner, reads.reader());
    held.clear_of(&kOtherOwner);  // another overlay's end leaves it
    held.clear_of(nullptr);
    held.clear_of(&kOwner);
    auto after = held.get_or_read();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*after, nullptr);
  }
  for (int replaced_by = 0; replaced_by < 3; ++replaced_by) {
    OverlayStill held;
    held.set_pending(&kOwner, reads.reader());
    auto other = still_of(9);
    if (replaced_by == 0) held.set(other);
    if (replaced_by == 1) held.clear();
    if (replaced_by == 2)
      held.set_pending(&kOtherOwner, [other] { return Result<std::shared_ptr<StillScreen>>(other); });
    auto now = held.get_or_read();
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(*now, replaced_by == 1 ? nullptr : other) << replaced_by;
  }
  EXPECT_EQ(reads.calls, 0);
}

TEST(OverlayStill, AFailedReadAnswersItsErrorUntilTheOverlayGoes) {
  OverlayStill held;
  Reads reads;
  reads.answer = error("screen capture failed: the server went away");
  held.set_pending(&kOwner, reads.reader());
  for (int ask = 0; ask < 2; ++ask) {
    auto read = held.get_or_read();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "screen capture failed: the server went away");
  }
  EXPECT_EQ(reads.calls, 1);  // not tried again
  EXPECT_EQ(held.get(), nullptr);

  held.clear_of(&kOtherOwner);
  EXPECT_FALSE(held.get_or_read().ok());
  held.clear_of(&kOwner);  // its overlay is destroyed
  auto after = held.get_or_read();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, nullptr);
}

// The overlay's page asks for the picture once it has loaded: its PNG is made ahead, on the
// compute pool, while nobody asks, and the page's answer is that PNG, the picture to the pixel.
TEST(StillScreenPagePicture, IsEncodedAheadOffTheCallersThreadAndIsThePicture) {
  RgbaImage picture{64, 48, {}};
  picture.pixels.resize(size_t{64} * 48 * 4);
  for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : i * 7);
  auto still = *StillScreen::of({Monitor{"one", 0, 0, 64, 48, true}}, DesktopBox{0, 0, 64, 48}, picture);
  EXPECT_FALSE(still->page_picture_ready());
  still->encode_for_page_soon();
  still->encode_for_page_soon();  // once is enough
  for (int i = 0; i < 500 && !still->page_picture_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(still->page_picture_ready()) << "nothing asked for it, yet it is ready";
  auto image = still->page_picture();
  ASSERT_TRUE(image.ok()) << image.error();
  bool decoded = false;
  const auto png = testing::base64_decode(*image, &decoded);
  ASSERT_TRUE(decoded);
  const auto read = testing::read_png(png);
  EXPECT_EQ(read.width, 64u);
  EXPECT_EQ(read.height, 48u);
  EXPECT_EQ(read.rgba, std::vector<uint8_t>(picture.pixels.begin(), picture.pixels.end()));
  EXPECT_EQ(still->page_picture().value(), *image);
}

// The window's backdrop pixels are made on the compute pool, ready without anyone asking, the
// picture's own; once dropped they are made again when asked for.
TEST(StillScreenBackdrop, MadeAheadOffTheCallersThreadAndMadeAgainAfterADrop) {
  RgbaImage picture{3, 2, {}};
  picture.pixels = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
  auto still = *StillScreen::of({Monitor{"one", 0, 0, 3, 2, true}}, DesktopBox{0, 0, 3, 2}, picture);
  EXPECT_FALSE(still->backdrop_ready());
  still->backdrop_soon();
  for (int i = 0; i < 500 && !still->backdrop_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(still->backdrop_ready()) << "nothing asked for it, yet it is ready";
  const std::vector<uint32_t> expected = {0xff010203u, 0xff040506u, 0xff070809u,
                                          0xff0a0b0cu, 0xff0d0e0fu, 0xff101112u};
  const auto as_vector = [](const SharedPixels& words) {
    return std::vector<uint32_t>(words.data(), words.data() + words.size());
  };
  auto words = still->backdrop_words();
  ASSERT_TRUE(words);
  EXPECT_EQ(as_vector(*words), expected);
  still->drop_backdrop();
  EXPECT_FALSE(still->backdrop_ready());
  words = still->backdrop_words();
  ASSERT_TRUE(words);
  EXPECT_EQ(as_vector(*words), expected);
}

// Asked for with nothing begun, it is encoded there and then, the same.
TEST(StillScreenPagePicture, AskedForWithNothingBegunIsEncodedThen) {
  auto still = still_of(9);
  auto image = still->page_picture();
  ASSERT_TRUE(image.ok()) << image.error();
  bool decoded = false;
  const auto read = testing::read_png(testing::base64_decode(*image, &decoded));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(read.rgba, (std::vector<uint8_t>{9, 0, 0, 255, 9, 0, 0, 255}));
}

}  // namespace
}  // namespace nimra::capture
