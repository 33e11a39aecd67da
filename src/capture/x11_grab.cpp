/*
 * Copies a rectangle of a drawable into an RGBA image. grab first tries the connection's shared
 * segment through grab_shm and turns to XGetImage when no segment is to be had; either way the
 * XImage ends in convert, which spreads the rows over the compute thread pool. The caller's
 * session must stay held for the whole call, because the segment and the error record belong to
 * the connection and are shared with other threads.
 */
#include "capture/x11_grab.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "capture/pixel_layout.h"
#include "common/thread_pool.h"

namespace nimra::capture::x11 {
namespace {

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

// Bits per pixel, byte order and row stride come from the image, the colour masks from the visual.
// The stride is taken as given, since rows may be padded beyond width times the pixel size.
Result<RgbaImage> convert(const XImage& image, Visual* visual, uint32_t width, uint32_t height) {
  PixelLayout layout;
  layout.bits_per_pixel = image.bits_per_pixel;
  layout.msb_first = image.byte_order == MSBFirst;
  layout.red_mask = static_cast<uint32_t>(visual->red_mask);
  layout.green_mask = static_cast<uint32_t>(visual->green_mask);
  layout.blue_mask = static_cast<uint32_t>(visual->blue_mask);
  if (!layout_supported(layout)) {
    return error(fmt::format("the visual's pixels cannot be read ({} bits per pixel, masks {:x}/{:x}/{:x})",
                             layout.bits_per_pixel, layout.red_mask, layout.green_mask, layout.blue_mask));
  }
  RgbaImage out{width, height, {}};
  out.pixels.resize(size_t{width} * height * 4);
  const auto* src = reinterpret_cast<const uint8_t*>(image.data);
  const auto src_stride = static_cast<size_t>(image.bytes_per_line);
  const size_t dst_stride = size_t{width} * 4;
  // Bands of rows side by side: a whole screen is tens of megabytes to go through.
  constexpr size_t kBandPixels = 256 * 1024;
  // One band per 256Ki pixels: 1920x1080 gives 2073600 / 262144 = 7. The height must be at least
  // 1, or the upper bound of the clamp would fall below its lower one.
  const size_t bands = std::clamp<size_t>(size_t{width} * height / kBandPixels, 1, height);
  ThreadPool::compute().parallel_for(bands, [&](size_t b) {
    // The end of a band is computed just as the start of the next, so no row is skipped or done
    // twice: 1080 rows in 7 bands begin 0-154, 154-308.
    const size_t first = height * b / bands, last = height * (b + 1) / bands;
    convert_to_rgba(src + first * src_stride, src_stride, layout, width, static_cast<uint32_t>(last - first),
                    out.pixels.data() + first * dst_stride, dst_stride);
  });
  return out;
}

// Unavailable means no copy was asked of the server, so the caller can take another way; Failed
// means `out` holds the error.
enum class ShmOutcome { Done, Unavailable, Failed };

ShmOutcome grab_shm(Connection::Session& s, Drawable drawable, Visual* visual, int depth, int x, int y, uint32_t width,
                    uint32_t height, Result<RgbaImage>& out) {
  Display* dpy = s.dpy();
  // The image is needed first, because its bytes_per_line gives the size to ask of the segment;
  // the scratch info stands in until obdata is pointed at the real one.
  XShmSegmentInfo scratch{};
  ImagePtr image(XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &scratch, width, height));
  if (!image) return ShmOutcome::Unavailable;
  XShmSegmentInfo* segment = s.connection().shared_segment(size_t(image->bytes_per_line) * height);
  if (segment == nullptr) return ShmOutcome::Unavailable;
  image->obdata = reinterpret_cast<char*>(segment);
  image->data = segment->shmaddr;
  const Bool got = XShmGetImage(dpy, drawable, image.get(), x, y, AllPlanes);
  const auto e = s.error_so_far();
  if (!got || e) {
    image->data = nullptr;
    out = error(e ? s.connection().describe(*e) : "the server refused to copy the pixels");
    return ShmOutcome::Failed;
  }
  // The pixels leave the segment here, with the session still held, because the next copy reuses
  // the same memory.
  out = convert(*image, visual, width, height);
  image->data = nullptr;  // the segment is the connection's, not XDestroyImage's
  return ShmOutcome::Done;
}

}  // namespace

Result<RgbaImage> grab(Connection::Session& s, Drawable drawable, Visual* visual, int depth, int x, int y,
                       uint32_t width, uint32_t height) {
  if (visual == nullptr || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
    return error("the pixels are not in a true-colour visual");
  }
  if (s.connection().has_shm()) {
    Result<RgbaImage> out = error("");
    switch (grab_shm(s, drawable, visual, depth, x, y, width, height, out)) {
      case ShmOutcome::Done:
      case ShmOutcome::Failed:
        return out;
      case ShmOutcome::Unavailable:  // no segment this time; a server's refusal has turned it off
        break;
    }
  }
  ImagePtr image(XGetImage(s.dpy(), drawable, x, y, width, height, AllPlanes, ZPixmap));
  const auto e = s.error_so_far();
  if (!image || e) return error(e ? s.connection().describe(*e) : "the server refused to copy the pixels");
  return convert(*image, visual, width, height);
}

}  // namespace nimra::capture::x11
