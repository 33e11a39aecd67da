#pragma once

// A ScreenSource for the unit tests: a table of monitors and a desktop whose every pixel tells
// its coordinates apart (see pixel_at), with switches for the platform's failures.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "capture/screen_source.h"

namespace nimra::testing {

class FakeScreenSource : public capture::ScreenSource {
 public:
  std::vector<capture::Monitor> monitor_table;
  std::optional<std::string> monitors_error;                             // monitors() fails with this text
  std::optional<std::string> copy_error;                                 // copy_rect() fails with this text
  std::vector<std::tuple<int32_t, int32_t, uint32_t, uint32_t>> copies;  // what was copied, in order

  // The desktop's colour at (x, y); alpha is always 255.
  static std::array<uint8_t, 4> pixel_at(int64_t x, int64_t y) {
    return {static_cast<uint8_t>(x & 0xff), static_cast<uint8_t>(y & 0xff),
            static_cast<uint8_t>(((x >> 8) & 0x0f) | (((y >> 8) & 0x0f) << 4)), 255};
  }

  Result<std::vector<capture::Monitor>> monitors() override {
    if (monitors_error) return error(*monitors_error);
    return monitor_table;
  }

  Result<capture::RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    copies.emplace_back(x, y, width, height);
    if (copy_error) return error(*copy_error);
    capture::RgbaImage image{width, height, {}};
    image.pixels.resize(size_t{width} * height * 4);
    uint8_t* p = image.pixels.data();
    for (uint32_t row = 0; row < height; ++row) {
      for (uint32_t col = 0; col < width; ++col, p += 4) {
        const auto c = pixel_at(int64_t{x} + col, int64_t{y} + row);
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = c[3];
      }
    }
    return image;
  }
};

}  // namespace nimra::testing
