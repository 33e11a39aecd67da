/*
 * Turns a Region into a base64 PNG through a ScreenSource. capture_region lists the monitors,
 * picks one by the Region's centre, clips the Region to it and has the source copy and encode just
 * that rectangle. Nothing is kept between calls, and a failure at one step ends the capture with
 * its text.
 */
#include "capture/region_capture.h"

#include <algorithm>

#include <fmt/format.h>

#include "capture/base64.h"

namespace nimra::capture {
namespace {

// The edges are half-open: a monitor at x 0 with width 1920 holds 1919 but not 1920. A width or
// height of 0 or less holds nothing.
bool holds(const Monitor& m, int64_t x, int64_t y) {
  return m.x <= x && x < int64_t{m.x} + m.width && m.y <= y && y < int64_t{m.y} + m.height;
}

// The part of [start, start + length) inside [lo, lo + size), as (offset, length) in 64 bits.
std::pair<int64_t, int64_t> overlap(int64_t start, int64_t length, int64_t lo, int64_t size) {
  // For start 1900 and length 100 against a monitor at 0 of size 1920, a is 1900 and b is 1920,
  // giving (1900, 20). With start 3000, b falls below a and the length becomes 0, while the offset
  // stays 3000.
  const int64_t a = std::max(start, lo);
  const int64_t b = std::min(start + length, lo + std::max<int64_t>(size, 0));
  return {a, std::max<int64_t>(b - a, 0)};
}

int32_t to_i32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

Result<std::vector<uint8_t>> ScreenSource::copy_rect_png(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                         const PngOptions& png) {
  auto copy = copy_rect(x, y, width, height);
  if (!copy) return error(copy.error());
  // A copy of another size would make a PNG that no longer matches the rectangle reported in
  // RegionCapture::pictured.
  if (copy->width != width || copy->height != height) {
    return error(fmt::format("the copy came back {}x{} instead of {}x{}", copy->width, copy->height, width, height));
  }
  return encode_png(*copy, png);
}

Result<std::vector<Monitor>> list_monitors_checked(ScreenSource& source) {
  auto list = source.monitors();
  if (!list) return error("could not enumerate monitors: " + list.error());
  return std::move(list.value());
}

size_t choose_monitor(const std::vector<Monitor>& monitors, const Region& region) {
  // A Region of width 0 has its own x as centre, so its position is tried before region.monitor.
  // With x 1800 and width 400 the centre is 2000.
  const int64_t cx = int64_t{region.x} + region.width / 2;
  const int64_t cy = int64_t{region.y} + region.height / 2;
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (holds(monitors[i], cx, cy)) return i;
  }
  return region.monitor < monitors.size() ? static_cast<size_t>(region.monitor) : 0;
}

DesktopRect pictured_rect(const Monitor& monitor, const Region& region) {
  const uint32_t mw = monitor.width > 0 ? static_cast<uint32_t>(monitor.width) : 0;
  const uint32_t mh = monitor.height > 0 ? static_cast<uint32_t>(monitor.height) : 0;
  if (region.width == 0 || region.height == 0) return {monitor.x, monitor.y, mw, mh};
  const auto [x, w] = overlap(region.x, region.width, monitor.x, mw);
  const auto [y, h] = overlap(region.y, region.height, monitor.y, mh);
  return {to_i32(x), to_i32(y), static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

Result<RegionCapture> capture_region(ScreenSource& source, const Region& region, const PngOptions& png) {
  auto monitors = list_monitors_checked(source);
  if (!monitors) return error(monitors.error());
  // choose_monitor answers 0 for an empty list, and the indexing below would then read past its
  // end.
  if (monitors->empty()) return error("no monitors available");
  RegionCapture result;
  result.monitor = choose_monitor(*monitors, region);
  const Monitor& monitor = (*monitors)[result.monitor];
  // Tested before the clipping, which turns a size of 0 or less into an empty rectangle and would
  // hide the cause.
  if (monitor.width <= 0 || monitor.height <= 0) {
    return error(fmt::format("screen capture failed: monitor {} reports no display mode ({}x{})",
                             monitor.name.empty() ? "display" : monitor.name, monitor.width, monitor.height));
  }
  result.pictured = pictured_rect(monitor, region);

  // Only the pictured rectangle is copied off the screen: cropping a whole-monitor copy would
  // give the same pixels at a multiple of the cost.
  if (result.pictured.empty()) {
    // Nothing of the Region lies on the monitor, and a PNG cannot be empty.
    auto none = encode_png(RgbaImage{result.pictured.width, result.pictured.height, {}}, png);
    // This branch fails either way, with the encoder's own text when it refuses the empty image.
    return error(none ? std::string("could not encode PNG: nothing to encode") : none.error());
  }
  auto encoded =
      source.copy_rect_png(result.pictured.x, result.pictured.y, result.pictured.width, result.pictured.height, png);
  if (!encoded) {
    // The encoder's failures carry their own prefix; the rest are the copy's.
    const std::string& why = encoded.error();
    if (why.rfind("could not encode PNG: ", 0) == 0) return error(why);
    return error("screen capture failed: " + why);
  }
  append_base64(result.image, *encoded);
  return result;
}

Result<std::string> capture_region_png(ScreenSource& source, const Region& region) {
  auto captured = capture_region(source, region);
  if (!captured) return error(captured.error());
  return std::move(captured->image);
}

}  // namespace nimra::capture
