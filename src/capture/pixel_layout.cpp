/*
 * Turns rows of packed server pixels into RGBA bytes, and RGBA bytes into 32-bit colour words. A
 * caller checks the layout with layout_supported first, since convert_to_rgba does no check of its
 * own. The conversion then either takes a byte-shuffling path for the common layout or assembles
 * each pixel with read_pixel and extracts its colours through three Channel tables. Nothing is
 * kept between calls.
 */
#include "capture/pixel_layout.h"

#include <bit>
#include <cstring>

namespace nimra::capture {
namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
  uint32_t max = 0;
  uint8_t scale[256];  // for channels up to 8 bits: value -> 0..255
  explicit Channel(uint32_t mask) {
    shift = mask ? std::countr_zero(mask) : 0;
    bits = std::popcount(mask);
    // Shifting a 32-bit value by 32 is undefined, so a full mask gets its maximum directly.
    max = bits >= 32 ? UINT32_MAX : (1u << bits) - 1;
    if (bits > 0 && bits <= 8) {
      // Adding max / 2 rounds to nearest: for 5 bits, 16 becomes (4080 + 15) / 31 = 132.
      for (uint32_t v = 0; v <= max; ++v) scale[v] = static_cast<uint8_t>((v * 255 + max / 2) / max);
    }
  }
  uint8_t take(uint32_t pixel) const {
    const uint32_t v = (pixel >> shift) & max;
    return bits <= 8 ? scale[v] : static_cast<uint8_t>(v >> (bits - 8));
  }
};

// 24-bit colour in 32-bit little-endian words (bytes B, G, R, pad) to R, G, B, 255: one byte
// swap and shift per pixel, which the compiler vectorises.
__attribute__((target_clones("avx2", "default"))) void bgrx_to_rgba(const uint8_t* src, size_t src_stride,
                                                                    uint32_t width, uint32_t height, uint8_t* dst,
                                                                    size_t dst_stride) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* __restrict s = src + y * src_stride;
    uint8_t* __restrict d = dst + y * dst_stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, s + 4 * x, 4);
      // The bytes B, G, R, pad load as 0xPPRRGGBB; the swap gives 0xBBGGRRPP, and the shift drops
      // the pad and leaves the top byte free for alpha.
      const uint32_t rgba = (__builtin_bswap32(v) >> 8) | 0xff000000u;
      std::memcpy(d + 4 * x, &rgba, 4);
    }
  }
}

uint32_t read_pixel(const uint8_t* p, int bpp, bool msb) {
  switch (bpp) {
    case 8:
      return p[0];
    case 16:
      return msb ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
    case 24:
      return msb ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                 : (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    // Every other size is read as four bytes, so unsupported sizes must be rejected beforehand.
    default:
      return msb ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                 : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
  }
}

}  // namespace

bool layout_supported(const PixelLayout& l) {
  const bool size_ok =
      l.bits_per_pixel == 8 || l.bits_per_pixel == 16 || l.bits_per_pixel == 24 || l.bits_per_pixel == 32;
  // An empty mask would leave its Channel's scale table unfilled, yet take() would still read
  // entry 0.
  return size_ok && l.red_mask != 0 && l.green_mask != 0 && l.blue_mask != 0;
}

void convert_to_rgba(const uint8_t* src, size_t src_stride, const PixelLayout& l, uint32_t width, uint32_t height,
                     uint8_t* dst, size_t dst_stride) {
  // The common case, 24-bit colour in 32-bit little-endian words: bytes B, G, R, pad.
  if (std::endian::native == std::endian::little && l.bits_per_pixel == 32 && !l.msb_first && l.red_mask == 0xff0000 &&
      l.green_mask == 0xff00 && l.blue_mask == 0xff) {
    bgrx_to_rgba(src, src_stride, width, height, dst, dst_stride);
    return;
  }
  const Channel r(l.red_mask), g(l.green_mask), b(l.blue_mask);
  const int bytes = l.bits_per_pixel / 8;
  for (uint32_t y = 0; y < height; ++y) {
    // Strides are in bytes, and restarting from them on each row skips any padding at the row's
    // end.
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    for (uint32_t x = 0; x < width; ++x, s += bytes, d += 4) {
      const uint32_t pixel = read_pixel(s, l.bits_per_pixel, l.msb_first);
      d[0] = r.take(pixel);
      d[1] = g.take(pixel);
      d[2] = b.take(pixel);
      d[3] = 255;
    }
  }
}

void rgba_to_argb_words(const uint8_t* rgba, size_t count, uint32_t* words) {
  for (size_t i = 0; i < count; ++i, rgba += 4) {
    // The source alpha is ignored: bytes 1, 2, 3 give 0xff010203, stored in the host's byte order.
    words[i] = 0xff000000u | (uint32_t{rgba[0]} << 16) | (uint32_t{rgba[1]} << 8) | rgba[2];
  }
}

}  // namespace nimra::capture
