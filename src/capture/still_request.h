#pragma once

// The still picture of the desktop box on its way. Where the screen is read through the
// desktop (a Wayland session's screenshot portal), a picture comes back later, and the main
// thread may not wait for it: the caller is answered when it comes. Callers that arrive while
// one is on its way join it and are answered with the same picture, in the order they came,
// so the capture hotkey, on which every page asks for the overlay at once, takes one picture
// and opens one overlay. Elsewhere the picture is read at once and the caller answered before
// take returns.

#include <functional>
#include <memory>
#include <vector>

#include "capture/desktop_box.h"
#include "capture/screen_source.h"
#include "capture/still_screen.h"
#include "common/result.h"

namespace nimra::capture {

using PictureDone = std::function<void(Result<RgbaImage>)>;

// A screen whose pictures come back later. Managed in the application's state next to the
// ScreenSource whose pixels it reads.
class AsyncPicture {
 public:
  virtual ~AsyncPicture() = default;
  // Asks for a picture of `box` (exactly its size); `done` runs once on the main thread, maybe
  // before this returns. Main thread.
  virtual void take(const DesktopBox& box, PictureDone done) = 0;
};

class StillRequest : public std::enable_shared_from_this<StillRequest> {
 public:
  using Done = std::function<void(Result<std::shared_ptr<StillScreen>>)>;

  // The monitors and the box are read from `screen` now; the pixels through `later` when
  // there is one, else from `screen` at once. Errors: those of StillScreen::take. Main thread.
  void take(ScreenSource& screen, AsyncPicture* later, Done done);
  bool pending() const { return pending_; }

 private:
  void finish(const Result<std::shared_ptr<StillScreen>>& still);

  bool pending_ = false;
  std::vector<Done> waiting_;
};

}  // namespace nimra::capture
