#include "capture/overlay_window.h"

#include "capture/desktop_box.h"
#include "capture/screen_source.h"

namespace nimra::capture {

fw::WindowSpec overlay_window_spec(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  fw::WindowSpec spec;
  spec.label = "overlay";
  spec.url = "index.html#/overlay";
  spec.title = "Select a region";
  spec.position = fw::PhysicalPosition{x, y};
  spec.physical_size = fw::PhysicalSize{width, height};
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focused = true;
  spec.skip_taskbar = true;
  spec.shadow = false;
  spec.visible = true;
  spec.resizable = true;
  return spec;
}

Result<void> open_selection_overlay(fw::AppHandle& app) {
  if (auto overlay = app.window("overlay")) {
    (void)overlay->show();
    (void)overlay->set_focus();
    return {};
  }
  auto source = app.state<ScreenSource>();
  if (!source) return error("could not enumerate monitors: the screen cannot be read");
  auto box = desktop_bounds(*source);
  if (!box) return error(box.error());
  auto created = app.create_window(overlay_window_spec(box->x, box->y, box->width, box->height));
  if (!created) return error("could not open the selection overlay: " + created.error());
  // The framework keeps the window; it lives until a close destroys it.
  return {};
}

}  // namespace nimra::capture
