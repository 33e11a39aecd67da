#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "capture/still_screen.h"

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

}  // namespace
}  // namespace nimra::capture
