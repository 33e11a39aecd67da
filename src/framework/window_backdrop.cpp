#include "framework/window_backdrop.h"

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include <utility>

namespace nimra::fw {

struct WindowBackdrop::Resources {
  Display* display = nullptr;
  Pixmap source = 0;  // the screen as it was copied, before the tint
  Pixmap pixmap = 0;
  cairo_surface_t* surface = nullptr;
  cairo_pattern_t* pattern = nullptr;

  ~Resources() {
    if (pattern) cairo_pattern_destroy(pattern);
    if (surface) {
      cairo_surface_finish(surface);
      cairo_surface_destroy(surface);
    }
    if (pixmap) XFreePixmap(display, pixmap);
    if (source) XFreePixmap(display, source);
  }
};

WindowBackdrop::~WindowBackdrop() = default;

Result<std::unique_ptr<WindowBackdrop>> WindowBackdrop::from_screen(GdkWindow* gdk_window, PhysicalPosition at,
                                                                    PhysicalSize size, const Window::Tint& tint,
                                                                    int scale) {
  const uint32_t width = size.width, height = size.height;
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return error("a backdrop needs a size");
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return error("the window is not on an X server");
  GdkVisual* visual = gdk_window_get_visual(gdk_window);
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const int screen = DefaultScreen(display);
  const ::Window root = RootWindow(display, screen);

  // All of it on the server: the screen's pixels never travel to this process and back. The
  // root window with everything on it (a compositing manager draws there too) is copied as it
  // is, turned into the window's own visual and dimmed.
  std::unique_ptr<WindowBackdrop> made(new WindowBackdrop());
  made->res_ = std::make_unique<Resources>();
  Resources& r = *made->res_;
  r.display = display;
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
  r.pixmap = XCreatePixmap(display, GDK_WINDOW_XID(gdk_window), width, height,
                           static_cast<unsigned>(gdk_visual_get_depth(visual)));
  r.surface = cairo_xlib_surface_create(display, r.pixmap, GDK_VISUAL_XVISUAL(visual), static_cast<int>(width),
                                        static_cast<int>(height));
  cairo_t* cr = cairo_create(r.surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, tint.red / 255.0, tint.green / 255.0, tint.blue / 255.0, tint.alpha / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(r.surface);
  cairo_surface_finish(source);
  cairo_surface_destroy(source);
  if (cairo_surface_status(r.surface) != CAIRO_STATUS_SUCCESS) return error("the backdrop could not be drawn");
  // GTK draws in logical pixels; the picture is in physical ones.
  cairo_surface_set_device_scale(r.surface, scale, scale);
  r.pattern = cairo_pattern_create_for_surface(r.surface);
  // An xlib surface of the window's own visual: GDK hands it to X as the window's background
  // pixmap (painted by the server at map, before any client draws) and clears every frame it
  // draws with it.
  // (Deprecated for widgets, which draw their own backgrounds; this window's very point is
  // a background the server paints before any drawing.)
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk_window, r.pattern);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return made;
}

Result<unsigned long> WindowBackdrop::source() {
  if (!res_->source) return error("the window has no backdrop");
  // Made on this connection, read on another: the server handles two connections' requests
  // in no set order, so this one's must all have been handled first.
  XSync(res_->display, False);
  return static_cast<unsigned long>(res_->source);
}

void WindowBackdrop::drop_source() {
  if (!res_->source) return;
  XFreePixmap(res_->display, res_->source);
  res_->source = 0;
}

}  // namespace nimra::fw
