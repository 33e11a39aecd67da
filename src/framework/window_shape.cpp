#include "framework/window_shape.h"

#include <gdk/gdkx.h>
// after gdkx.h, which brings Xlib
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/app_core.h"

namespace nimra::fw {
namespace {

// The X window's bounding shape: `region` in the window's logical pixels, nullptr for none.
// Given to X directly, never through the toolkit: GDK clips its own drawing to a shape it
// knows of (an empty one would stop the view drawing), and it gives the X window the shape it
// knows of again as the window maps, over the empty one.
void set_x_shape(GtkWindow* window, const cairo_region_t* region) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  if (!region) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gdk_window_get_scale_factor(gdk_window);
  std::vector<XRectangle> rects(static_cast<size_t>(cairo_region_num_rectangles(region)));
  for (size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rects[i] = XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale), static_cast<unsigned short>(r.height * scale)};
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                          Unsorted);
}

// A rounded rectangle, cut to the window, added to `region` as one-pixel rows: each row spans
// what lies inside the corner circles at the row's centre line.
void add_rounded_rect(cairo_region_t* region, int width, int height, double left, double top, double right,
                      double bottom, double radius) {
  if (right <= left || bottom <= top) return;
  const double r = std::min({radius, (right - left) / 2, (bottom - top) / 2});
  const int first = std::max(0, static_cast<int>(std::floor(top)));
  const int last = std::min(height, static_cast<int>(std::ceil(bottom)));
  for (int y = first; y < last; ++y) {
    const double centre = y + 0.5;
    double dy = 0;
    if (centre < top + r) dy = top + r - centre;
    if (centre > bottom - r) dy = centre - (bottom - r);
    const double dx = dy > 0 ? r - std::sqrt(std::max(0.0, r * r - dy * dy)) : 0;
    const int x0 = std::max(0, static_cast<int>(std::lround(left + dx)));
    const int x1 = std::min(width, static_cast<int>(std::lround(right - dx)));
    if (x1 <= x0) continue;
    const cairo_rectangle_int_t row{x0, y, x1 - x0, 1};
    cairo_region_union_rectangle(region, &row);
  }
}

}  // namespace

void WindowShape::detach() {
  if (composited_handler_ != 0 && window_) {
    g_signal_handler_disconnect(gtk_widget_get_screen(GTK_WIDGET(window_)), composited_handler_);
  }
  composited_handler_ = 0;
  window_ = nullptr;
}

Result<void> WindowShape::set_outline(double inset, double radius) {
  if (!(inset >= 0) || !(radius >= 0)) return error("an outline needs a non-negative inset and radius");
  outline_ = Outline{inset, radius};
  if (composited_handler_ == 0) {
    composited_handler_ = g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_)), "composited-changed",
                                           G_CALLBACK(on_composited_changed), this);
  }
  shaped_.reset();
  apply();
  return {};
}

Result<void> WindowShape::set_parts(std::vector<Part> parts) {
  if (!outline_) return error("this window has no outline");
  parts_ = std::move(parts);
  apply();
  return {};
}

void WindowShape::clear() {
  gtk_widget_realize(GTK_WIDGET(window_));
  cleared_ = true;
  cairo_region_t* nothing = cairo_region_create();
  set_x_shape(window_, nothing);
  cairo_region_destroy(nothing);
}

void WindowShape::restore() {
  cleared_ = false;
  shaped_.reset();
  if (outline_) {
    apply();
  } else {
    set_x_shape(window_, nullptr);
  }
}

// With a compositing manager the page's clear pixels show the desktop; without one they are
// black, so the window is cut to the outline the page draws.
void WindowShape::apply() {
  if (!outline_ || !window_ || cleared_) return;  // restore() gives it its shape
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk_window) return;
  const bool cut = !app_.compositor_present();
  const int width = gdk_window_get_width(gdk_window);
  const int height = gdk_window_get_height(gdk_window);
  const Shaped now{cut ? width : 0, cut ? height : 0, cut, cut ? parts_ : std::vector<Part>{}};
  if (shaped_ && *shaped_ == now) return;
  shaped_ = now;
  if (!cut) {
    set_x_shape(window_, nullptr);
    return;
  }
  const double inset = outline_->inset;
  cairo_region_t* region = cairo_region_create();
  add_rounded_rect(region, width, height, inset, inset, width - inset, height - inset, outline_->radius);
  for (const auto& part : parts_) {
    add_rounded_rect(region, width, height, part.x, part.y, part.x + part.width, part.y + part.height, part.radius);
  }
  set_x_shape(window_, region);
  cairo_region_destroy(region);
}

void WindowShape::on_composited_changed(GdkScreen*, gpointer self) {
  static_cast<WindowShape*>(self)->apply();
}

}  // namespace nimra::fw
