#pragma once

// Tray icons travel over D-Bus as ARGB32 pixels in network byte order (A, R, G, B per pixel).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimra::tray {

struct IconPixmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> argb;  // width * height * 4 bytes
};

// From 8-bit RGBA rows without padding; a buffer of the wrong size gives an empty pixmap.
IconPixmap argb_from_rgba(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);

}  // namespace nimra::tray
