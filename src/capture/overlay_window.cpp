#include "capture/overlay_window.h"

#include <cstdlib>
#include <memory>

#include "capture/desktop_box.h"
#include "capture/overlay_backdrop.h"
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

// The page's layer tint (.select-overlay in the stylesheet): the window's backdrop carries it
// from the start, blended as the page blends it.
constexpr fw::Window::Tint kLayerTint{0x08, 0x0c, 0x12, 0x59};

Result<std::shared_ptr<fw::Window>> create_overlay_window(fw::AppHandle& app, const DesktopBox& box,
                                                          const StillScreen* still) {
  fw::WindowSpec spec = overlay_window_spec(box.x, box.y, box.width, box.height);
  // The window maps with the picture as its background, painted by the X server itself; its
  // page loads and paints over it later. Mapped at once, it would show black (no compositing
  // manager) or a frame of nothing until the page has painted.
  spec.visible = still == nullptr;
  auto created = app.create_window(spec);
  if (!created || spec.visible) return created;
  const DesktopBox& shot = still->box();
  if (auto set = (*created)->set_backdrop_from_screen(fw::PhysicalPosition{shot.x, shot.y},
                                                      fw::PhysicalSize{shot.width, shot.height}, kLayerTint);
      !set) {
    (void)(*created)->close();
    return error(set.error());
  }
  if (auto shown = (*created)->show(); !shown) {
    (void)(*created)->close();
    return error(shown.error());
  }
  return created;
}

std::shared_ptr<OverlayStill> overlay_still(fw::AppHandle& app) {
  if (auto held = app.state<OverlayStill>()) return held;
  auto held = std::make_shared<OverlayStill>();
  app.manage(held);
  return held;
}

Result<void> open_selection_overlay(fw::AppHandle& app) {
  if (auto overlay = app.window("overlay")) {
    (void)overlay->show();
    (void)overlay->set_focus();
    return {};
  }
  auto source = app.state<ScreenSource>();
  if (!source) return error("could not enumerate monitors: the screen cannot be read");
  auto bounds = desktop_bounds(*source);
  if (!bounds) return error(bounds.error());
  DesktopBox box = *bounds;

  auto held = overlay_still(app);
  held->clear();
  const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
  if (choose_overlay_backdrop(app.compositor_present(), wayland) == OverlayBackdrop::StillPicture) {
    // Taken before the overlay maps, so the overlay is not in it.
    auto still = StillScreen::take(*source);
    if (!still) return error("could not open the selection overlay: " + still.error());
    held->set(*still);
    box = (*still)->box();  // the same box, read once more with the picture
  }

  auto created = create_overlay_window(app, box, held->get().get());
  if (!created) {
    held->clear();
    return error("could not open the selection overlay: " + created.error());
  }
  // The picture belongs to this overlay: it goes with the window, however that is closed.
  std::weak_ptr<OverlayStill> weak = held;
  std::weak_ptr<StillScreen> mine = held->get();
  (void)(*created)->on_event([weak, mine](const fw::WindowEvent& e) {
    if (e.kind != fw::WindowEvent::Kind::Destroyed) return;
    auto still = weak.lock();
    if (still && !mine.expired() && still->get() == mine.lock()) still->clear();
  });
  // The framework keeps the window; it lives until a close destroys it.
  return {};
}

std::shared_ptr<StillScreen> overlay_still_picture(fw::AppHandle& app) {
  auto held = app.state<OverlayStill>();
  return held ? held->get() : nullptr;
}

void drop_overlay_still(fw::AppHandle& app) {
  if (auto held = app.state<OverlayStill>()) held->clear();
}

}  // namespace nimra::capture
