#pragma once

// Decodes PNG files with libpng's reader, so the tests of our writer do not trust our own code
// to read back what it wrote.

#include <png.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace nimra::testing {

struct DecodedPng {
  bool ok = false;
  std::string error;
  uint32_t width = 0;
  uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = -1;
  int interlace = -1;
  std::vector<uint8_t> rgba;  // rows top to bottom, exactly as stored (no conversion asked)
};

inline DecodedPng read_png(std::span<const uint8_t> bytes) {
  DecodedPng out;
  struct Reader {
    std::span<const uint8_t> data;
    size_t at = 0;
  } reader{bytes};
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, &out,
      [](png_structp p, png_const_charp msg) {
        static_cast<DecodedPng*>(png_get_error_ptr(p))->error = msg;
        png_longjmp(p, 1);
      },
      [](png_structp p, png_const_charp msg) {
        // A warning is a defect of the file too (a bad ancillary CRC, say).
        static_cast<DecodedPng*>(png_get_error_ptr(p))->error = std::string("warning: ") + msg;
      });
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    out.ok = false;
    return out;
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep dst, size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + n > r->data.size()) png_error(p, "read past the end of the file");
    std::memcpy(dst, r->data.data() + r->at, n);
    r->at += n;
  });
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.colour_type = png_get_color_type(png, info);
  out.interlace = png_get_interlace_type(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  out.rgba.resize(stride * out.height);
  rows.resize(out.height);
  for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + y * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  out.ok = out.error.empty();
  return out;
}

// Standard base64 back to bytes; empty on any character outside the alphabet or bad padding.
inline std::vector<uint8_t> base64_decode(const std::string& text, bool* ok = nullptr) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> out;
  bool good = text.size() % 4 == 0;
  for (size_t i = 0; good && i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        good = false;
      }
    }
    if (!good) break;
    const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(group));
  }
  if (ok) *ok = good;
  if (!good) out.clear();
  return out;
}

}  // namespace nimra::testing
