#pragma once

// The ScreenSource of the X server the shell runs on: monitors from RandR 1.5 in the server's
// order, pixels from the root window. The connection is the capture module's own (see
// x11_connection.h), opened at the first use and kept; each call asks the server afresh.

#include <memory>
#include <mutex>
#include <string>

#include "capture/screen_source.h"
#include "capture/x11_connection.h"

namespace nimra::capture {

class X11ScreenSource : public ScreenSource {
 public:
  // "" connects to $DISPLAY.
  explicit X11ScreenSource(std::string display_name = "");

  Result<std::vector<Monitor>> monitors() override;
  // Parts of the rectangle outside the screen come out opaque black.
  Result<RgbaImage> copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) override;
  // Through shared memory, band by band: the encoder starts on the first bands while the
  // server copies the next ones.
  Result<std::vector<uint8_t>> copy_rect_png(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                             const PngOptions& png) override;
  bool reads_pixmaps() const override { return true; }
  Result<RgbaImage> copy_pixmap(unsigned long pixmap, uint32_t width, uint32_t height) override;

  // The connection, opened now if it is not yet; shared with the window source.
  Result<std::shared_ptr<x11::Connection>> connection();

 private:
  std::string display_name_;
  std::mutex open_mutex_;
  std::shared_ptr<x11::Connection> connection_;
};

// Copies a desktop rectangle off the root window, black outside the screen. Session held.
Result<RgbaImage> copy_root_rect(x11::Connection::Session& session, int64_t x, int64_t y, uint32_t width,
                                 uint32_t height);

}  // namespace nimra::capture
