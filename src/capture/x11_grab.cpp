#include "capture/x11_grab.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "capture/pixel_layout.h"

namespace nimra::capture::x11 {
namespace {

constexpr int kShmAttachMinor = 1;  // X_ShmAttach of the MIT-SHM protocol

struct ImageDeleter {
  void operator()(XImage* image) const {
    if (image != nullptr) XDestroyImage(image);
  }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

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
  convert_to_rgba(reinterpret_cast<const uint8_t*>(image.data), static_cast<size_t>(image.bytes_per_line), layout,
                  width, height, out.pixels.data(), size_t{width} * 4);
  return out;
}

// A shared segment for one copy: 0600, marked for removal as soon as we have it attached (the
// server attaches an IPC_RMID'd segment on Linux), so nothing outlives a crash of either side.
class Segment {
 public:
  ~Segment() {
    if (addr_ != nullptr) shmdt(addr_);
  }
  std::string create(size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return fmt::format("shmget: {}", std::strerror(errno));
    void* addr = shmat(id, nullptr, 0);
    const int saved = errno;
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return fmt::format("shmat: {}", std::strerror(saved));
    }
    shmctl(id, IPC_RMID, nullptr);
    id_ = id;
    addr_ = addr;
    return {};
  }
  int id() const { return id_; }
  char* addr() const { return static_cast<char*>(addr_); }

 private:
  int id_ = -1;
  void* addr_ = nullptr;
};

enum class ShmOutcome { Done, Unavailable, Failed };

ShmOutcome grab_shm(Connection::Session& s, Drawable drawable, Visual* visual, int depth, int x, int y, uint32_t width,
                    uint32_t height, Result<RgbaImage>& out) {
  Display* dpy = s.dpy();
  XShmSegmentInfo info{};
  ImagePtr image(XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &info, width, height));
  if (!image) return ShmOutcome::Unavailable;
  Segment segment;
  if (!segment.create(size_t(image->bytes_per_line) * height).empty()) return ShmOutcome::Unavailable;
  info.shmid = segment.id();
  info.shmaddr = image->data = segment.addr();
  info.readOnly = False;
  XShmAttach(dpy, &info);
  // ShmAttach has no reply: sync so that a refusal (a server that cannot reach our memory,
  // across a network say) shows here and not as a failed copy.
  if (auto e = s.check()) {
    image->data = nullptr;
    return e->request == s.connection().shm_major() && e->minor == kShmAttachMinor ? ShmOutcome::Unavailable
                                                                                   : ShmOutcome::Failed;
  }
  const Bool got = XShmGetImage(dpy, drawable, image.get(), x, y, AllPlanes);
  XShmDetach(dpy, &info);
  const auto e = s.check();
  if (!got || e) {
    image->data = nullptr;
    out = error(e ? s.connection().describe(*e) : "the server refused to copy the pixels");
    return ShmOutcome::Failed;
  }
  out = convert(*image, visual, width, height);
  image->data = nullptr;  // the segment is ours to release, not XDestroyImage's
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
      case ShmOutcome::Unavailable:
        s.connection().disable_shm();
        break;
    }
  }
  ImagePtr image(XGetImage(s.dpy(), drawable, x, y, width, height, AllPlanes, ZPixmap));
  const auto e = s.error_so_far();
  if (!image || e) return error(e ? s.connection().describe(*e) : "the server refused to copy the pixels");
  return convert(*image, visual, width, height);
}

}  // namespace nimra::capture::x11
