/*
 * Collects callers who want a still picture and answers them together. Without an AsyncPicture the
 * still is taken and delivered inside take; with one, the monitors and box are fixed first, and
 * the picture that comes is wrapped as a screen so that StillScreen::take builds the still the
 * same way.
 */
#include "capture/still_request.h"

#include <utility>

#include "capture/region_capture.h"

namespace nimra::capture {
namespace {

// The monitors as they were when the picture was asked for, and the picture that came.
class ArrivedScreen : public ScreenSource {
 public:
  ArrivedScreen(std::vector<Monitor> monitors, DesktopBox box, RgbaImage picture)
      : monitors_(std::move(monitors)), box_(box), picture_(std::move(picture)) {}
  Result<std::vector<Monitor>> monitors() override { return monitors_; }
  Result<RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) override {
    if (x != box_.x || y != box_.y || width != box_.width || height != box_.height) {
      return error("the picture holds only the whole desktop");
    }
    // Moved out, not copied, so this screen can serve its pixels once; StillScreen::take asks
    // once.
    return std::move(picture_);
  }

 private:
  std::vector<Monitor> monitors_;
  DesktopBox box_;
  RgbaImage picture_;
};

}  // namespace

void StillRequest::take(ScreenSource& screen, AsyncPicture* later, Done done) {
  waiting_.push_back(std::move(done));
  if (pending_) return;
  if (!later) return finish(StillScreen::take(screen));

  auto monitors = list_monitors_checked(screen);
  if (!monitors) return finish(error(monitors.error()));
  auto box = desktop_bounds(*monitors);
  if (!box) return finish(error(box.error()));
  // Set before the call because the picture may come before it returns; set afterwards, it would
  // undo the reset in finish.
  pending_ = true;
  std::weak_ptr<StillRequest> weak = weak_from_this();
  later->take(*box, [weak, monitors = std::move(*monitors), box = *box](Result<RgbaImage> picture) mutable {
    auto self = weak.lock();
    if (!self) return;
    if (!picture) return self->finish(error("screen capture failed: " + picture.error()));
    ArrivedScreen arrived(std::move(monitors), box, std::move(*picture));
    self->finish(StillScreen::take(arrived));
  });
}

void StillRequest::finish(const Result<std::shared_ptr<StillScreen>>& still) {
  pending_ = false;
  // Callers answered here may ask again; they start a picture of their own.
  std::vector<Done> waiting;
  // A caller that asks again from its callback pushes onto waiting_, which would invalidate a loop
  // running over it.
  waiting.swap(waiting_);
  for (auto& done : waiting) done(still);
}

}  // namespace nimra::capture
