#pragma once

// The records that captures and selections travel in between the shell and the pages. The
// strict readers are in lib/record_readers.h; the compact writers in capture/record_writers.h.

#include <cstdint>
#include <string>

namespace nimra::capture {

// A screen rectangle in desktop coordinates; width or height 0 means the whole monitor.
// `monitor` is the fallback monitor index when the centre lies on no monitor.
struct Region {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t monitor = 0;
  bool operator==(const Region&) const = default;
};

// A finished selection or capture. `image` is standard base64 PNG without a data: prefix.
struct SelectionPayload {
  std::string image;
  Region region;
  std::string application;
  std::string window_title;
  std::string error;
  bool operator==(const SelectionPayload&) const = default;
};

// One entry of the list_monitors answer.
struct MonitorInfo {
  uint64_t index = 0;
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

// The capture_region answer: the image and the requested (not measured) size.
struct CaptureRegionResult {
  std::string image;
  uint32_t width = 0;
  uint32_t height = 0;
};

}  // namespace nimra::capture
