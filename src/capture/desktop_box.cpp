/*
 * Finds the rectangle around a list of monitors by widening it one monitor at a time, and narrows
 * the result to the box's 32-bit fields only at the end. The overload that takes a source fetches
 * the list and hands it on, so an empty list fails alike in both.
 */
#include "capture/desktop_box.h"

#include <algorithm>

namespace nimra::capture {

Result<DesktopBox> desktop_bounds(const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return error("no monitors were reported by the platform");
  // 64-bit so that a monitor at the far end of the 32-bit range cannot wrap the box around.
  int64_t left = monitors.front().x, top = monitors.front().y;
  int64_t right = int64_t{monitors.front().x} + monitors.front().width;
  int64_t bottom = int64_t{monitors.front().y} + monitors.front().height;
  for (const auto& m : monitors) {
    left = std::min<int64_t>(left, m.x);
    top = std::min<int64_t>(top, m.y);
    right = std::max<int64_t>(right, int64_t{m.x} + m.width);
    bottom = std::max<int64_t>(bottom, int64_t{m.y} + m.height);
  }
  // Values out of range stick at the limit. Monitors 1920 wide at x -1920 and 0 give left -1920
  // and width 3840.
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  auto size32 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
  return DesktopBox{clamp32(left), clamp32(top), size32(right - left), size32(bottom - top)};
}

Result<DesktopBox> desktop_bounds(ScreenSource& source) {
  auto list = source.monitors();
  if (!list) return error("could not enumerate monitors: " + list.error());
  return desktop_bounds(*list);
}

}  // namespace nimra::capture
