#pragma once

// Turning the X server's pixel words into RGBA bytes, by the visual's channel masks.

#include <cstddef>
#include <cstdint>

namespace nimra::capture {

// How one row of server pixels is laid out (the ZPixmap format of an X image).
struct PixelLayout {
  int bits_per_pixel = 32;  // 8, 16, 24 or 32
  bool msb_first = false;   // the image's byte order
  uint32_t red_mask = 0xff0000;
  uint32_t green_mask = 0x00ff00;
  uint32_t blue_mask = 0x0000ff;
};

// False when the layout cannot be read (an unknown pixel size or an empty mask).
bool layout_supported(const PixelLayout& layout);

// Converts `width` x `height` pixels into RGBA with alpha 255. Channels narrower than 8 bits
// are scaled to the full range (31 of 5 bits becomes 255); wider ones keep their top 8 bits.
void convert_to_rgba(const uint8_t* src, size_t src_stride, const PixelLayout& layout, uint32_t width, uint32_t height,
                     uint8_t* dst, size_t dst_stride);

// Converts `count` opaque RGBA pixels into 32-bit words 0xffRRGGBB, the layout of a 32-bit X
// visual and of cairo's ARGB32.
void rgba_to_argb_words(const uint8_t* rgba, size_t count, uint32_t* words);

}  // namespace nimra::capture
