/*
 * Reorders RGBA pixels into the byte order tray icons need, after checking that the buffer matches
 * the stated size exactly.
 */
#include "tray/icon_pixmap.h"

namespace nimra::tray {

IconPixmap argb_from_rgba(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
  if (width <= 0 || height <= 0) return {};
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (rgba.size() != pixels * 4) return {};
  IconPixmap icon{width, height, std::vector<uint8_t>(pixels * 4)};
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* in = &rgba[i * 4];
    uint8_t* out = &icon.argb[i * 4];
    // Alpha moves to the front: bytes 1, 2, 3, 4 become 4, 1, 2, 3.
    out[0] = in[3];
    out[1] = in[0];
    out[2] = in[1];
    out[3] = in[2];
  }
  return icon;
}

}  // namespace nimra::tray
