#pragma once

#include <cstdint>
#include <vector>

#include "capture/screen_source.h"
#include "common/result.h"

namespace nimra::capture {

// The smallest rectangle that holds every monitor.
struct DesktopBox {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const DesktopBox&) const = default;
};

// "no monitors were reported by the platform" for an empty list.
Result<DesktopBox> desktop_bounds(const std::vector<Monitor>& monitors);

// The same, asking the source; its enumeration error reads "could not enumerate monitors: {}".
Result<DesktopBox> desktop_bounds(ScreenSource& source);

}  // namespace nimra::capture
