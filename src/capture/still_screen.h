#pragma once

// A picture of the desktop box taken once, answering as a screen: the monitors as they were
// and their pixels as they were. While the selection overlay shows such a picture, region
// captures are cut from it, so they never contain the overlay.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/desktop_box.h"
#include "common/shared_pixels.h"
#include "capture/screen_source.h"
#include "common/result.h"

namespace nimra::capture {

class StillScreen : public ScreenSource, public std::enable_shared_from_this<StillScreen> {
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

  // The whole picture as the overlay's page shows it: a PNG file, in base64. Encoded once:
  // begun ahead (encode_for_page_soon), on the compute pool, while the overlay's window is made
  // and its page loads; page_picture() then takes what that made, waiting for the rest of it
  // if it is still under way (a few tens of milliseconds at most; it waits on nothing of the
  // caller's), or encodes it itself when nothing was begun. Any thread.
  void encode_for_page_soon();
  Result<std::string> page_picture();
  // Whether the page's picture is encoded already (for tests).
  bool page_picture_ready() const;

  // The picture as a window's backdrop takes it (rgba_to_argb_words, in memory the display
  // server can share where there is such; nullptr without memory for it), made once on the compute
  // pool: begun (backdrop_soon) when the picture comes, while the overlay's window is made on
  // the main thread; backdrop_words() then waits for the rest of it, a few milliseconds at most
  // (it waits on nothing of the caller's), or converts it itself when nothing was begun. Needed
  // once: drop_backdrop() frees it. Any thread.
  void backdrop_soon();
  std::shared_ptr<SharedPixels> backdrop_words();
  void drop_backdrop();
  // Whether the backdrop's pixels are made already (for tests).
  bool backdrop_ready() const;

 private:
  StillScreen(std::vector<Monitor> monitors, DesktopBox box, RgbaImage picture);
  Result<std::string> encode_for_page() const;

  struct PagePicture {
    std::mutex mutex;
    std::condition_variable done;
    bool begun = false;
    std::optional<Result<std::string>> encoded;
  };
  std::shared_ptr<PagePicture> page_ = std::make_shared<PagePicture>();
  std::shared_ptr<SharedPixels> convert_for_backdrop() const;
  struct Backdrop {
    std::mutex mutex;
    std::condition_variable done;
    bool begun = false;
    bool converted = false;
    std::shared_ptr<SharedPixels> words;
  };
  std::shared_ptr<Backdrop> backdrop_ = std::make_shared<Backdrop>();

  std::vector<Monitor> monitors_;
  DesktopBox box_;
  RgbaImage picture_;
};

// The picture the open overlay shows, for the capture and the overlay's page; empty while the
// overlay shows the live desktop or is closed. It may be held as a pending read: a picture
// that lies on the display server until it is first asked for. In the application's managed
// state.
class OverlayStill {
 public:
  using Reader = std::function<Result<std::shared_ptr<StillScreen>>()>;

  // Each replaces what was held, a pending read included.
  void set(std::shared_ptr<StillScreen> still);
  void set_pending(const void* owner, Reader read);
  void clear();
  // Drops what `owner` set with set_pending: the read while it is pending, the picture it
  // read, or its failure; anything else is left.
  void clear_of(const void* owner);
  // The held picture, without reading a pending one.
  std::shared_ptr<StillScreen> get() const;
  // The held picture, read first when it is pending; nullptr when there is none. A read that
  // failed answers its error until the next set or clear. Main thread (the reader's).
  Result<std::shared_ptr<StillScreen>> get_or_read();

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<StillScreen> still_;
  const void* owner_ = nullptr;  // set_pending's, for what its read holds
  Reader pending_;
  std::optional<std::string> failed_;
};

}  // namespace nimra::capture
