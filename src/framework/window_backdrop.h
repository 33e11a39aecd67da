#pragma once

// The selection overlay's backdrop: the screen as it was, copied and tinted on the X server
// into a pixmap that X paints the moment the window maps, and that GTK clears every frame to
// under the page. The untinted copy is kept for the capture to cut selections from, until it
// is dropped.

#include <gtk/gtk.h>

#include <memory>

#include "framework/app.h"

namespace nimra::fw {

class WindowBackdrop {
 public:
  // Copies `size` of the screen at `at` (physical pixels) for `window`, tints it and makes it
  // the window's background. `scale`: the window's scale factor, as GTK draws in logical pixels.
  static Result<std::unique_ptr<WindowBackdrop>> from_screen(GdkWindow* window, PhysicalPosition at, PhysicalSize size,
                                                             const Window::Tint& tint, int scale);
  // The same from a picture in memory: `argb` holds `size` pixels (words 0xffRRGGBB, rows
  // without padding). It has no source().
  // Where the server shares the pixels' memory (MIT-SHM), the picture is made on them and
  // tinted in place, with nothing sent; else they are sent and left as they were.
  static Result<std::unique_ptr<WindowBackdrop>> from_picture(GdkWindow* window, std::shared_ptr<SharedPixels> argb,
                                                              PhysicalSize size, const Window::Tint& tint, int scale);
  ~WindowBackdrop();
  WindowBackdrop(const WindowBackdrop&) = delete;
  WindowBackdrop& operator=(const WindowBackdrop&) = delete;

  // The untinted copy's pixmap id, readable from another X connection; an error once dropped.
  Result<unsigned long> source();
  void drop_source();

  // Lays `patch` over the tinted picture (OVER, its clear pixels showing the picture), keeping
  // what lay under it for lift(); one patch at a time, a later one replaces it. Before the
  // window maps, the server paints it with the rest; later, the window is redrawn.
  Result<void> lay(const BackdropPatch& patch);
  void lift();

 private:
  WindowBackdrop() = default;
  // A backdrop of `window` with nothing made yet.
  static std::unique_ptr<WindowBackdrop> for_window(GdkWindow* window, int scale);
  // Copies `w` x `h` pixels between two pixmaps of one depth on the server.
  void copy_area(unsigned long from, unsigned long to, int from_x, int from_y, int w, int h, int to_x,
                 int to_y) const;
  // Makes the window's pixmap from `picture` (of the window's size), tints it and makes it the
  // window's background.
  Result<void> draw(cairo_surface_t* picture, PhysicalSize size, const Window::Tint& tint);
  // The picture made on the shared pixels themselves; an error where the server cannot, and
  // `attached` false while the pixels are as they were.
  static Result<std::unique_ptr<WindowBackdrop>> from_shared_picture(GdkWindow* window,
                                                                     std::shared_ptr<SharedPixels> argb,
                                                                     PhysicalSize size, const Window::Tint& tint,
                                                                     int scale, bool& attached);
  // Tints the window's pixmap and makes it the window's background.
  Result<void> tint_and_set(const Window::Tint& tint);
  // The window draws that part again, when it is on screen.
  void redraw(int x, int y, int w, int h) const;
  struct Resources;
  std::unique_ptr<Resources> res_;
};

}  // namespace nimra::fw
