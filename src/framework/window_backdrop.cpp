#include "framework/window_backdrop.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <sys/socket.h>
// After Xlib's own header, which the extension's needs.
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <utility>

namespace nimra::fw {

struct WindowBackdrop::Resources {
  Display* display = nullptr;
  GdkWindow* window = nullptr;  // not held: the backdrop goes before its window
  int scale = 1;
  int depth = 0;  // of the window's visual, which the picture has
  Pixmap source = 0;  // the screen as it was copied, before the tint
  Pixmap pixmap = 0;
  cairo_surface_t* surface = nullptr;
  cairo_pattern_t* pattern = nullptr;
  // What lies under the patch laid over the picture, at its place.
  Pixmap under = 0;
  int under_x = 0, under_y = 0, under_width = 0, under_height = 0;
  // A picture whose memory the server shares: `pixmap` is made on it, and the server keeps it
  // mapped for as long as it has the pixmap.
  std::shared_ptr<SharedPixels> shared;
  XShmSegmentInfo segment{};
  bool attached = false;

  ~Resources() {
    if (under) XFreePixmap(display, under);
    if (pattern) cairo_pattern_destroy(pattern);
    if (surface) {
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
    if (pixmap) XFreePixmap(display, pixmap);
    if (source) XFreePixmap(display, source);
    if (attached) XShmDetach(display, &segment);
  }
};

namespace {

// Whether pixmaps on shared memory hold the words of `visual` as they are in memory: 32 bits a
// pixel, 0x(AA)RRGGBB, in the client's byte order.
bool ask_shares_pixmaps_of(Display* display, GdkVisual* visual) {
  // A segment's id names a segment on this machine only: a server reached over the network
  // would attach whatever has that id on its own.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.ss_family != AF_UNIX) {
    return false;
  }
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &pixmaps) || !pixmaps || XShmPixmapFormat(display) != ZPixmap) {
    return false;
  }
  const int depth = gdk_visual_get_depth(visual);
  guint32 red = 0, green = 0, blue = 0;
  gdk_visual_get_red_pixel_details(visual, &red, nullptr, nullptr);
  gdk_visual_get_green_pixel_details(visual, &green, nullptr, nullptr);
  gdk_visual_get_blue_pixel_details(visual, &blue, nullptr, nullptr);
  if ((depth != 24 && depth != 32) || red != 0xff0000 || green != 0xff00 || blue != 0xff) return false;
  const int order = 1;
  const bool little = *reinterpret_cast<const char*>(&order) == 1;
  if (ImageByteOrder(display) != (little ? LSBFirst : MSBFirst)) return false;
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool fits = false;
  for (int i = 0; formats && i < count; ++i) {
    if (formats[i].depth == depth) fits = formats[i].bits_per_pixel == 32;
  }
  if (formats) XFree(formats);
  return fits;
}

// Asked of the server once for each display and visual (main thread).
bool shares_pixmaps_of(Display* display, GdkVisual* visual) {
  static Display* asked_of = nullptr;
  static GdkVisual* asked_for = nullptr;
  static bool answer = false;
  if (display != asked_of || visual != asked_for) {
    answer = ask_shares_pixmaps_of(display, visual);
    asked_of = display;
    asked_for = visual;
  }
  return answer;
}

}  // namespace

WindowBackdrop::~WindowBackdrop() = default;

std::unique_ptr<WindowBackdrop> WindowBackdrop::for_window(GdkWindow* gdk_window, int scale) {
  std::unique_ptr<WindowBackdrop> made(new WindowBackdrop());
  made->res_ = std::make_unique<Resources>();
  made->res_->display = GDK_WINDOW_XDISPLAY(gdk_window);
  made->res_->window = gdk_window;
  made->res_->scale = std::max(1, scale);
  return made;
}

Result<std::unique_ptr<WindowBackdrop>> WindowBackdrop::from_screen(GdkWindow* gdk_window, PhysicalPosition at,
                                                                    PhysicalSize size, const Window::Tint& tint,
                                                                    int scale) {
  const uint32_t width = size.width, height = size.height;
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return error("a backdrop needs a size");
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return error("the window is not on an X server");
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const int screen = DefaultScreen(display);
  const ::Window root = RootWindow(display, screen);

  // All of it on the server: the screen's pixels never travel to this process and back. The
  // root window with everything on it (a compositing manager draws there too) is copied as it
  // is, turned into the window's own visual and dimmed.
  auto made = for_window(gdk_window, scale);
  Resources& r = *made->res_;
  r.source = XCreatePixmap(display, root, width, height, static_cast<unsigned>(DefaultDepth(display, screen)));
  const Pixmap copy = r.source;
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  GC gc = XCreateGC(display, root, GCSubwindowMode | GCGraphicsExposures, &values);
  XCopyArea(display, root, copy, gc, at.x, at.y, width, height, 0, 0);
  XFreeGC(display, gc);
  cairo_surface_t* source = cairo_xlib_surface_create(display, copy, DefaultVisual(display, screen),
                                                      static_cast<int>(width), static_cast<int>(height));
  auto drawn = made->draw(source, size, tint);
  cairo_surface_finish(source);
  cairo_surface_destroy(source);
  if (!drawn) return error(drawn.error());
  return made;
}

Result<std::unique_ptr<WindowBackdrop>> WindowBackdrop::from_picture(GdkWindow* gdk_window,
                                                                     std::shared_ptr<SharedPixels> argb,
                                                                     PhysicalSize size, const Window::Tint& tint,
                                                                     int scale) {
  const uint32_t width = size.width, height = size.height;
  if (!argb || width == 0 || height == 0 || width > 32767 || height > 32767 ||
      argb->size() < size_t{width} * height) {
    return error("a backdrop needs a size");
  }
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return error("the window is not on an X server");
  if (argb->segment() >= 0) {
    // Shared with the server: the pixmap is made on the words themselves, nothing is copied to
    // it. Where the server cannot attach them, they are sent as below.
    bool attached = false;
    auto made = from_shared_picture(gdk_window, argb, size, tint, scale, attached);
    if (made || attached) return made;
  }
  // Already in cairo's own layout, which is the window's 32-bit visual's: the rows go to the
  // server as they are, with no conversion here.
  cairo_surface_t* picture = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(argb->data()), CAIRO_FORMAT_ARGB32, static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width) * 4);
  if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture);
    return error("the backdrop could not be drawn");
  }
  cairo_surface_mark_dirty(picture);
  auto made = for_window(gdk_window, scale);
  auto drawn = made->draw(picture, size, tint);
  cairo_surface_destroy(picture);
  if (!drawn) return error(drawn.error());
  return made;
}

Result<std::unique_ptr<WindowBackdrop>> WindowBackdrop::from_shared_picture(GdkWindow* gdk_window,
                                                                            std::shared_ptr<SharedPixels> argb,
                                                                            PhysicalSize size,
                                                                            const Window::Tint& tint, int scale,
                                                                            bool& attached) {
  attached = false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  if (!shares_pixmaps_of(display, visual)) return error("the X server shares no pixmaps of the window's visual");
  auto made = for_window(gdk_window, scale);
  Resources& r = *made->res_;
  r.depth = gdk_visual_get_depth(visual);
  r.segment.shmid = argb->segment();
  r.segment.shmaddr = reinterpret_cast<char*>(argb->data());
  r.segment.readOnly = False;  // the tint is drawn into it
  // A server on another machine, or in another IPC namespace, cannot attach it.
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(gdk_display);
  XShmAttach(display, &r.segment);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) return error("the X server could not attach the picture");
  r.attached = attached = true;
  r.shared = std::move(argb);
  r.shared->release_segment_id();
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  r.pixmap = XShmCreatePixmap(display, GDK_WINDOW_XID(gdk_window), r.segment.shmaddr, &r.segment, size.width,
                              size.height, static_cast<unsigned>(r.depth));
  r.surface = cairo_xlib_surface_create(display, r.pixmap, GDK_VISUAL_XVISUAL(visual), width, height);
  auto shown = made->tint_and_set(tint);
  if (!shown) return error(shown.error());
  return made;
}

Result<void> WindowBackdrop::draw(cairo_surface_t* picture, PhysicalSize size, const Window::Tint& tint) {
  Resources& r = *res_;
  Display* display = r.display;
  GdkWindow* gdk_window = r.window;
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  r.depth = gdk_visual_get_depth(visual);
  r.pixmap =
      XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), size.width, size.height, static_cast<unsigned>(r.depth));
  r.surface = cairo_xlib_surface_create(display, r.pixmap, GDK_VISUAL_XVISUAL(visual), width, height);
  cairo_t* cr = cairo_create(r.surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return tint_and_set(tint);
}

Result<void> WindowBackdrop::tint_and_set(const Window::Tint& tint) {
  Resources& r = *res_;
  GdkWindow* gdk_window = r.window;
  cairo_t* cr = cairo_create(r.surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, tint.red / 255.0, tint.green / 255.0, tint.blue / 255.0, tint.alpha / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(r.surface);
  if (cairo_surface_status(r.surface) != CAIRO_STATUS_SUCCESS) return error("the backdrop could not be drawn");
  // GTK draws in logical pixels; the picture is in physical ones.
  cairo_surface_set_device_scale(r.surface, r.scale, r.scale);
  r.pattern = cairo_pattern_create_for_surface(r.surface);
  // An xlib surface of the window's own visual: GDK hands it to X as the window's background
  // pixmap (painted by the server at map, before any client draws) and clears every frame it
  // draws with it.
  // (Deprecated for widgets, which draw their own backgrounds; this window's very point is
  // a background the server paints before any drawing.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk_window, r.pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return {};
}

Result<unsigned long> WindowBackdrop::source() {
  if (!res_->source) return error("the window has no backdrop");
  // Made on this connection, read on another: the server handles two connections' requests
  // in no set order, so this one's must all have been handled first.
  XSync(res_->display, False);
  return static_cast<unsigned long>(res_->source);
}

void WindowBackdrop::copy_area(Pixmap from, Pixmap to, int from_x, int from_y, int w, int h, int to_x,
                               int to_y) const {
  GC gc = XCreateGC(res_->display, to, 0, nullptr);
  XSetGraphicsExposures(res_->display, gc, False);
  XCopyArea(res_->display, from, to, gc, from_x, from_y, static_cast<unsigned>(w), static_cast<unsigned>(h), to_x,
            to_y);
  XFreeGC(res_->display, gc);
}

void WindowBackdrop::redraw(int x, int y, int w, int h) const {
  if (!res_->window || !gdk_window_is_visible(res_->window)) return;
  // GTK clears every frame it draws with the picture: the part that changed is drawn again.
  const int s = res_->scale;
  GdkRectangle area{x / s, y / s, (w + s - 1) / s + 1, (h + s - 1) / s + 1};
  gdk_window_invalidate_rect(res_->window, &area, TRUE);
}

Result<void> WindowBackdrop::lay(const BackdropPatch& patch) {
  Resources& r = *res_;
  if (patch.width == 0 || patch.height == 0 || patch.width > 4096 || patch.height > 4096 ||
      patch.argb.size() != static_cast<size_t>(patch.width) * patch.height * 4) {
    return error("the picture to lay over the backdrop has no size");
  }
  lift();
  const int width = cairo_xlib_surface_get_width(r.surface), height = cairo_xlib_surface_get_height(r.surface);
  // Only the part that falls on the window.
  const int x0 = std::max(0, patch.x), y0 = std::max(0, patch.y);
  const int x1 = std::min<int64_t>(width, int64_t{patch.x} + patch.width);
  const int y1 = std::min<int64_t>(height, int64_t{patch.y} + patch.height);
  if (x0 >= x1 || y0 >= y1) return error("the picture to lay over the backdrop is off the window");
  r.under_x = x0, r.under_y = y0, r.under_width = x1 - x0, r.under_height = y1 - y0;
  // No round trip: at a press the server is busy copying the screen for the map.
  r.under = XCreatePixmap(r.display, r.pixmap, static_cast<unsigned>(r.under_width),
                          static_cast<unsigned>(r.under_height), static_cast<unsigned>(r.depth));
  cairo_surface_flush(r.surface);
  copy_area(r.pixmap, r.under, x0, y0, r.under_width, r.under_height, 0, 0);

  cairo_surface_t* picture = cairo_image_surface_create_for_data(
      const_cast<unsigned char*>(patch.argb.data()), CAIRO_FORMAT_ARGB32, static_cast<int>(patch.width),
      static_cast<int>(patch.height), static_cast<int>(patch.width) * 4);
  cairo_t* cr = cairo_create(r.surface);
  // The surface is scaled for GTK's logical pixels; the patch is in physical ones.
  cairo_scale(cr, 1.0 / r.scale, 1.0 / r.scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, picture, patch.x, patch.y);
  cairo_paint(cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  cairo_surface_destroy(picture);
  cairo_surface_flush(r.surface);
  if (!drawn) {
    lift();
    return error("the picture could not be laid over the backdrop");
  }
  redraw(r.under_x, r.under_y, r.under_width, r.under_height);
  return {};
}

void WindowBackdrop::lift() {
  Resources& r = *res_;
  if (!r.under) return;
  cairo_surface_flush(r.surface);
  copy_area(r.under, r.pixmap, 0, 0, r.under_width, r.under_height, r.under_x, r.under_y);
  cairo_surface_mark_dirty(r.surface);
  XFreePixmap(r.display, r.under);
  r.under = 0;
  redraw(r.under_x, r.under_y, r.under_width, r.under_height);
}

void WindowBackdrop::drop_source() {
  if (!res_->source) return;
  XFreePixmap(res_->display, res_->source);
  res_->source = 0;
}

}  // namespace nimra::fw
