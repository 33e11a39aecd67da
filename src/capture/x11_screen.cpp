/*
 * Answers monitor queries and copies pixels from the X server, as raw RGBA or as PNG. Each public
 * call gets the lazily opened connection, holds a Session on it while it talks to the server, and
 * passes plain copies to x11::grab. copy_rect_png has a faster path of its own, in which the
 * encoder reads rows straight from the shared segment while later bands are still being copied;
 * when that path does not apply, the base class's version takes over.
 */
#include "capture/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "capture/pixel_layout.h"
#include "capture/x11_grab.h"

namespace nimra::capture {

X11ScreenSource::X11ScreenSource(std::string display_name) : display_name_(std::move(display_name)) {}

// A failed open is not remembered, so the next call tries again. The lock covers opening only;
// requests on the connection are guarded by its sessions.
Result<std::shared_ptr<x11::Connection>> X11ScreenSource::connection() {
  std::lock_guard lock(open_mutex_);
  if (!connection_) {
    auto opened = x11::Connection::open(display_name_);
    if (!opened) return error(opened.error());
    connection_ = std::move(opened.value());
  }
  return connection_;
}

Result<std::vector<Monitor>> X11ScreenSource::monitors() {
  auto conn = connection();
  if (!conn) return error(conn.error());
  x11::Connection::Session s(**conn);
  x11::Connection& c = s.connection();
  std::vector<Monitor> list;
  if (!c.has_randr15()) {
    // Without RandR 1.5 the server knows no monitors apart from its one screen.
    list.push_back({"screen", 0, 0, c.screen_width(), c.screen_height(), true});
    return list;
  }
  int count = 0;
  // True asks for active monitors only.
  XRRMonitorInfo* infos = XRRGetMonitors(s.dpy(), c.root(), True, &count);
  if (auto e = s.error_so_far()) {
    if (infos) XRRFreeMonitors(infos);
    return error(c.describe(*e));
  }
  // A null array with a count of zero is an answer, no monitors, and gives an empty list; with
  // another count it is a failure.
  if (infos == nullptr) {
    if (count == 0) return list;
    return error("the server did not answer the monitor query");
  }
  // `names` runs parallel to `list`, index for index, so each name fetched below lands on its own
  // monitor after the array has been freed.
  std::vector<Atom> names;
  for (int i = 0; i < count; ++i) {
    Monitor m;
    m.x = infos[i].x;
    m.y = infos[i].y;
    m.width = infos[i].width;
    m.height = infos[i].height;
    m.primary = infos[i].primary != 0;
    list.push_back(m);
    names.push_back(infos[i].name);
  }
  XRRFreeMonitors(infos);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == None) continue;
    char* name = XGetAtomName(s.dpy(), names[i]);
    if (name != nullptr) {
      list[i].name = name;
      XFree(name);
    }
  }
  (void)s.error_so_far();  // a name that cannot be read stays empty
  return list;
}

Result<RgbaImage> copy_root_rect(x11::Connection::Session& s, int64_t x, int64_t y, uint32_t width, uint32_t height) {
  x11::Connection& c = s.connection();
  // The rectangle is cut to the screen because the server refuses a copy that reaches outside it
  // with BadMatch. The sums are 64-bit so that x + width cannot wrap. With x = -100, width 400 and
  // a 1920 wide screen, left is 0 and right is 300.
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(x + width, c.screen_width());
  const int64_t bottom = std::min<int64_t>(y + height, c.screen_height());
  if (left == x && top == y && right == x + width && bottom == y + height) {
    return x11::grab(s, c.root(), c.root_visual(), c.root_depth(), static_cast<int>(x), static_cast<int>(y), width,
                     height);
  }
  RgbaImage out{width, height, PixelBuffer(size_t{width} * height * 4, 0)};
  // Every fourth byte is alpha; the buffer starts as zeros, so this makes it opaque black.
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  if (right <= left || bottom <= top) return out;
  auto part = x11::grab(s, c.root(), c.root_visual(), c.root_depth(), static_cast<int>(left), static_cast<int>(top),
                        static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top));
  if (!part) return error(part.error());
  const size_t row = size_t(part->width) * 4;
  for (uint32_t r = 0; r < part->height; ++r) {
    // The part goes where it lies within the rectangle asked for: with x = -100 and left = 0, each
    // row starts at column 100.
    std::memcpy(out.pixels.data() + ((size_t(top - y) + r) * width + size_t(left - x)) * 4,
                part->pixels.data() + r * row, row);
  }
  return out;
}

Result<RgbaImage> X11ScreenSource::copy_rect(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return error(fmt::format("cannot copy an empty rectangle ({}x{})", width, height));
  auto conn = connection();
  if (!conn) return error(conn.error());
  x11::Connection::Session s(**conn);
  return copy_root_rect(s, x, y, width, height);
}

// The pixmap is read with the root window's visual and depth, so it has to share them, and it has
// to be at least width by height, counted from its origin.
Result<RgbaImage> X11ScreenSource::copy_pixmap(unsigned long pixmap, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return error(fmt::format("cannot copy an empty rectangle ({}x{})", width, height));
  auto conn = connection();
  if (!conn) return error(conn.error());
  x11::Connection::Session s(**conn);
  x11::Connection& c = s.connection();
  return x11::grab(s, static_cast<Drawable>(pixmap), c.root_visual(), c.root_depth(), 0, 0, width, height);
}

namespace {

// Rows of the shared segment, converted to RGBA as the encoder reads them.
class SegmentRows : public PngRows {
 public:
  SegmentRows(const uint8_t* base, size_t stride, const PixelLayout& layout, uint32_t width)
      : base_(base), stride_(stride), layout_(layout), width_(width) {}
  // Converts one row on demand into the caller's scratch, which must hold width * 4 bytes.
  const uint8_t* row(uint32_t y, uint8_t* scratch) const override {
    convert_to_rgba(base_ + size_t{y} * stride_, stride_, layout_, width_, 1, scratch, size_t{width_} * 4);
    return scratch;
  }

 private:
  const uint8_t* base_;
  size_t stride_;
  PixelLayout layout_;
  uint32_t width_;
};

// unique_ptr does not call its deleter for a null image, so `data` can be cleared without a check.
struct ImageDeleter {
  void operator()(XImage* image) const {
    image->data = nullptr;  // the segment is the connection's
    XDestroyImage(image);
  }
};

}  // namespace

Result<std::vector<uint8_t>> X11ScreenSource::copy_rect_png(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                            const PngOptions& png) {
  if (width == 0 || height == 0) return error(fmt::format("cannot copy an empty rectangle ({}x{})", width, height));
  auto conn = connection();
  if (!conn) return error(conn.error());
  {
    // The inner block ends the session before the fallback below it: copy_rect takes a session of
    // its own, and the mutex is not recursive.
    x11::Connection::Session s(**conn);
    x11::Connection& c = s.connection();
    Visual* visual = c.root_visual();
    const bool inside =
        x >= 0 && y >= 0 && int64_t{x} + width <= c.screen_width() && int64_t{y} + height <= c.screen_height();
    PixelLayout layout;
    std::unique_ptr<XImage, ImageDeleter> band;
    XShmSegmentInfo* segment = nullptr;
    if (inside && c.has_shm() && (visual->c_class == TrueColor || visual->c_class == DirectColor)) {
      XShmSegmentInfo scratch{};
      // Created for the whole rectangle, so that its stride and height size the segment; the loop
      // below then narrows the same image to one band at a time.
      band.reset(XShmCreateImage(s.dpy(), visual, static_cast<unsigned>(c.root_depth()), ZPixmap, nullptr, &scratch,
                                 width, height));
      if (band) segment = c.shared_segment(size_t(band->bytes_per_line) * height);
      if (segment != nullptr) {
        layout =
            PixelLayout{band->bits_per_pixel, band->byte_order == MSBFirst, static_cast<uint32_t>(visual->red_mask),
                        static_cast<uint32_t>(visual->green_mask), static_cast<uint32_t>(visual->blue_mask)};
        if (!layout_supported(layout)) segment = nullptr;
      }
    }
    if (segment != nullptr) {
      const auto stride = static_cast<size_t>(band->bytes_per_line);
      const auto* base = reinterpret_cast<const uint8_t*>(segment->shmaddr);
      // Declared after the session, so both are destroyed before the lock is released, while the
      // segment still belongs to this copy.
      SegmentRows rows(base, stride, layout, width);
      StreamingPngEncoder encoder(width, height, rows, png);
      // Eight bands or so: enough for the copy of the rest to hide behind the encoding, few
      // enough that each round trip stays worth it.
      const uint32_t band_rows = std::max<uint32_t>(32, (height + 7) / 8);
      band->obdata = reinterpret_cast<char*>(segment);
      for (uint32_t first = 0; first < height; first += band_rows) {
        const uint32_t rows_here = std::min(band_rows, height - first);
        // XShmGetImage takes the size from the image and the place in the segment from how far
        // `data` lies past shmaddr. Each band therefore lands at its final offset and leaves alone
        // the earlier rows, which the encoder may be reading.
        band->height = static_cast<int>(rows_here);
        band->data = segment->shmaddr + first * stride;
        const Bool got = XShmGetImage(s.dpy(), c.root(), band.get(), x, y + static_cast<int>(first), AllPlanes);
        if (auto e = s.error_so_far(); e || !got) {
          // The remaining rows will not come, so the encoder is told before the function leaves.
          encoder.cancel();
          return error(e ? c.describe(*e) : "the server refused to copy the pixels");
        }
        // The count runs from the top of the picture, not from the start of the band: 135, 270 and
        // so on up to 1080.
        encoder.rows_ready(first + rows_here);
      }
      // Finished inside the block, because the encoder may still be reading rows from the segment.
      return encoder.finish();
    }
  }
  // Off the screen in part, or no shared memory: copied whole, then encoded.
  return ScreenSource::copy_rect_png(x, y, width, height, png);
}

}  // namespace nimra::capture
