#pragma once

// The seam between the shell and the display's pixels. The X11 implementation (x11_screen)
// keeps its own connection; tests use a fake. Everything is in physical pixels of the virtual
// desktop; nothing is cached, so every call sees the monitors as they are now.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/rgba_image.h"
#include "common/result.h"

namespace nimra::capture {

// One monitor as the platform reports it, in the platform's order (its index in the list is
// the `monitor` of a Region). Geometry the platform could not give reads as 0.
struct Monitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The monitor list; the error is the platform's description (callers add their prefix).
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // Copies a rectangle of the desktop into an image of exactly that size.
  virtual Result<RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) = 0;
  // Copies a rectangle and encodes it as PNG ("could not encode PNG: {}" when that fails). A
  // platform that can hand over rows while the rest are still coming in encodes them as they
  // come; this default copies the whole rectangle first.
  virtual Result<std::vector<uint8_t>> copy_rect_png(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                     const PngOptions& png);
  // Whether copy_pixmap can read pictures that lie on the display server.
  virtual bool reads_pixmaps() const { return false; }
  // Copies a picture of the desktop that lies on the display server as a pixmap of the root
  // window's depth (`pixmap` is its X identifier), width x height from its top-left corner.
  virtual Result<RgbaImage> copy_pixmap(unsigned long /*pixmap*/, uint32_t /*width*/, uint32_t /*height*/) {
    return error("this screen cannot read a picture off the display server");
  }
};

}  // namespace nimra::capture
