#pragma once

// A picture of the desktop box taken once, answering as a screen: the monitors as they were
// and their pixels as they were. While the selection overlay shows such a picture, region
// captures are cut from it, so they never contain the overlay.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/desktop_box.h"
#include "capture/screen_source.h"
#include "common/result.h"

namespace nimra::capture {

class StillScreen : public ScreenSource {
 public:
  // Takes the picture of the whole desktop box through `live`. Errors: "could not enumerate
  // monitors: {}", "no monitors were reported by the platform", "screen capture failed: {}".
  static Result<std::shared_ptr<StillScreen>> take(ScreenSource& live);
  // A picture of the box taken otherwise. Error: "screen capture failed: the picture does not
  // match the desktop".
  static Result<std::shared_ptr<StillScreen>> of(std::vector<Monitor> monitors, DesktopBox box, RgbaImage picture);

  const DesktopBox& box() const { return box_; }
  const RgbaImage& picture() const { return picture_; }

  Result<std::vector<Monitor>> monitors() override;
  // Only inside the picture: a rectangle that reaches outside it fails.
  Result<RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) override;

 private:
  StillScreen(std::vector<Monitor> monitors, DesktopBox box, RgbaImage picture);

  std::vector<Monitor> monitors_;
  DesktopBox box_;
  RgbaImage picture_;
};

// The picture the open overlay shows, for the capture and the overlay's page; empty while the
// overlay shows the live desktop or is closed. In the application's managed state.
class OverlayStill {
 public:
  void set(std::shared_ptr<StillScreen> still);
  void clear();
  std::shared_ptr<StillScreen> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<StillScreen> still_;
};

}  // namespace nimra::capture
