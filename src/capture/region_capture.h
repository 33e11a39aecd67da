#pragma once

// The region capture: which monitor a Region means, which part of it is pictured, and the
// capture itself as base64 PNG. Coordinates are physical pixels of the virtual desktop and
// every sum is taken in 64 bits, so no Region, however far out, can wrap around.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/records.h"
#include "capture/screen_source.h"
#include "common/result.h"

namespace nimra::capture {

// A rectangle of the desktop; width or height 0 is an empty rectangle here.
struct DesktopRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool empty() const { return width == 0 || height == 0; }
  bool operator==(const DesktopRect&) const = default;
};

// The monitor list, or "could not enumerate monitors: {}". An empty list is no error here.
Result<std::vector<Monitor>> list_monitors_checked(ScreenSource& source);

// The index of the first monitor whose rectangle holds the Region's centre (x + width / 2,
// y + height / 2; left and top edges belong to a monitor, right and bottom ones do not); when
// none does, `region.monitor` if it is a valid index, else 0. `monitors` must not be empty.
size_t choose_monitor(const std::vector<Monitor>& monitors, const Region& region);

// What a capture of `region` on `monitor` pictures: the whole monitor when the Region's width
// or height is 0, otherwise the part of the Region that lies on the monitor (which may be
// empty). Never a pixel outside the Region, never one outside the monitor.
DesktopRect pictured_rect(const Monitor& monitor, const Region& region);

struct RegionCapture {
  std::string image;     // base64 PNG
  DesktopRect pictured;  // the desktop rectangle the image shows, exactly its size
  size_t monitor = 0;    // index of the chosen monitor
};

// The capture with what it shows. Errors: "could not enumerate monitors: {}", "no monitors
// available", "screen capture failed: {}", "could not encode PNG: {}".
Result<RegionCapture> capture_region(ScreenSource& source, const Region& region, const PngOptions& png = {});

// The same, answering only the base64 PNG text.
Result<std::string> capture_region_png(ScreenSource& source, const Region& region);

}  // namespace nimra::capture
