/*
 * Checks the conversion of raw screen pixels to RGBA bytes, of those to ARGB words, and of X11
 * compound text to UTF-8. A PixelLayout holds the bits per pixel, whether the most significant
 * byte comes first, and the red, green and blue masks. Expected values are written out by hand,
 * byte for byte.
 */
#include "capture/pixel_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/x11_windows.h"

namespace nimra::capture {
namespace {

std::vector<uint8_t> convert(const std::vector<uint8_t>& src, const PixelLayout& layout, uint32_t w, uint32_t h,
                             size_t stride) {
  // Starts as zeros, so an alpha of 255 in the result was written by the conversion.
  std::vector<uint8_t> out(size_t{w} * h * 4, 0);
  convert_to_rgba(src.data(), stride, layout, w, h, out.data(), size_t{w} * 4);
  return out;
}

TEST(PixelLayout, TrueColourWordsInBothByteOrdersAndMaskOrders) {
  // Two pixels, (0x12, 0x34, 0x56) and (0xff, 0x00, 0x80), with row padding after them.
  const std::vector<uint8_t> bgrx = {0x56, 0x34, 0x12, 0x00, 0x80, 0x00, 0xff, 0x99, 0xee, 0xee, 0xee, 0xee};
  const std::vector<uint8_t> want = {0x12, 0x34, 0x56, 255, 0xff, 0x00, 0x80, 255};
  // The stride of 12 is more than the 8 bytes of two pixels, and the 0xee padding must not show
  // up. The unused fourth byte, 0x99 in the second pixel, is not taken for alpha.
  EXPECT_EQ(convert(bgrx, {32, false, 0xff0000, 0xff00, 0xff}, 2, 1, 12), want);

  const std::vector<uint8_t> xrgb_msb = {0x00, 0x12, 0x34, 0x56, 0x00, 0xff, 0x00, 0x80};
  EXPECT_EQ(convert(xrgb_msb, {32, true, 0xff0000, 0xff00, 0xff}, 2, 1, 8), want);

  // Red in the low byte (a BGR visual).
  const std::vector<uint8_t> rgbx = {0x12, 0x34, 0x56, 0x00, 0xff, 0x00, 0x80, 0x00};
  EXPECT_EQ(convert(rgbx, {32, false, 0x0000ff, 0x00ff00, 0xff0000}, 2, 1, 8), want);

  // Packed 24-bit pixels.
  const std::vector<uint8_t> packed = {0x56, 0x34, 0x12, 0x80, 0x00, 0xff};
  EXPECT_EQ(convert(packed, {24, false, 0xff0000, 0xff00, 0xff}, 2, 1, 6), want);
}

TEST(PixelLayout, NarrowChannelsAreScaledToTheFullRange) {
  // RGB565, little-endian: white, black, pure red, mid green (32 of 63).
  const std::vector<uint8_t> src = {0xff, 0xff, 0x00, 0x00, 0x00, 0xf8, 0x00, 0x04};
  const auto out = convert(src, {16, false, 0xf800, 0x07e0, 0x001f}, 4, 1, 8);
  // Green 32 of 63 becomes 32 * 255 / 63 = 129.5, rounded to 130; merely shifting the bits would
  // give 128 and leave white short of 255.
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255, 0, 130, 0, 255}));
}

TEST(PixelLayout, RgbaBecomesOpaqueArgbWords) {
  const std::vector<uint8_t> rgba = {0x10, 0x20, 0x30, 0xff, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x80, 1, 2, 3, 4};
  std::vector<uint32_t> words(4, 0x12345678u);
  rgba_to_argb_words(rgba.data(), words.size(), words.data());
  // The alpha of the input is dropped: 0x80 and 4 both end as 0xff.
  EXPECT_EQ(words, (std::vector<uint32_t>{0xff102030u, 0xff000000u, 0xffffffffu, 0xff010203u}));
}

TEST(PixelLayout, Supported) {
  EXPECT_TRUE(layout_supported({32, false, 0xff0000, 0xff00, 0xff}));
  EXPECT_FALSE(layout_supported({12, false, 0xf00, 0xf0, 0xf}));
  EXPECT_FALSE(layout_supported({8, false, 0, 0, 0}));  // a palette visual has no masks
}

TEST(CompoundText, LatinUtf8AndOtherSets) {
  EXPECT_EQ(compound_text_to_utf8("plain"), "plain");
  EXPECT_EQ(compound_text_to_utf8("caf\xe9"), "caf\xc3\xa9");
  // ESC % G switches to UTF-8 and ESC % @ back again. The expected literal is split because the
  // "b" would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(compound_text_to_utf8("a\x1b%G\xe2\x80\x94\x1b%@b"),
            "a\xe2\x80\x94"
            "b");
  // ESC $ ( B selects a two-byte Japanese set. Its bytes are not decoded: each of the two becomes
  // U+FFFD, and ESC ( B returns to ASCII for the "y".
  EXPECT_EQ(compound_text_to_utf8("x\x1b$(B\x30\x21\x1b(By"), "x\xef\xbf\xbd\xef\xbf\xbdy");
}

}  // namespace
}  // namespace nimra::capture
