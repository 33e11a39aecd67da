/*
 * Works out where the quick panel and the dot belong on a desktop of one or more monitors, then
 * moves and shows those windows. The arithmetic comes first and touches no window: a wanted spot
 * is limited to the desktop's bounding box, then moved onto a monitor if it fell into a part of
 * the box that none covers. The window routines after it feed that arithmetic with the saved
 * state, the current monitors and the window sizes. The entry points at the end run them on the
 * main thread and wait, so locals captured by reference outlive the work.
 */
#include "windows/placement.h"

#include <algorithm>
#include <limits>

#include "events/shell_events.h"
#include "state/state_file.h"
#include "windows/main_thread.h"

namespace nimra::windows {
namespace placement {
namespace {

int64_t limit(int64_t value, int64_t lo, int64_t hi) {
  // An upper limit below the lower one (a window larger than the room it is kept in) is
  // raised to it, so the window sits at the left or top edge.
  return std::clamp(value, lo, std::max(lo, hi));
}

// Saturates instead of wrapping: a sum of 3,000,000,000 becomes 2,147,483,647, not a negative
// coordinate.
fw::PhysicalPosition to_position(int64_t x, int64_t y) {
  auto narrow = [](int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  return {narrow(x), narrow(y)};
}

bool has_area(const capture::Monitor& m) {
  return m.width > 0 && m.height > 0;
}

}  // namespace

capture::DesktopBox desktop_or_fallback(const std::vector<capture::Monitor>& monitors) {
  auto box = capture::desktop_bounds(monitors);
  return box ? *box : kFallbackDesktop;
}

// A window overlapping a monitor by even one pixel stays put, margin or not; otherwise it moves to
// the nearest monitor, inside the margin. Example: monitors 1920x1080 at (0, 0) and 1280x720 at
// (1920, 0), a 100x100 window at (2500, 900), margin 10. The gaps are 580 across to the first and
// 180 down to the second, so the second wins and the result is (2500, 610).
fw::PhysicalPosition onto_a_monitor(fw::PhysicalPosition at, fw::PhysicalSize size, int64_t margin,
                                    const std::vector<capture::Monitor>& monitors) {
  const int64_t x = at.x, y = at.y;
  // An empty size counts as one pixel; with a width of 0, a window exactly at a monitor's left
  // edge would fail the overlap test.
  const int64_t w = std::max<int64_t>(size.width, 1), h = std::max<int64_t>(size.height, 1);
  const capture::Monitor* nearest = nullptr;
  double nearest_distance = 0;
  for (const auto& m : monitors) {
    if (!has_area(m)) continue;
    const int64_t mx = m.x, my = m.y, mr = mx + m.width, mb = my + m.height;
    if (x < mr && mx < x + w && y < mb && my < y + h) return at;  // already on this one
    const int64_t dx = std::max<int64_t>({mx - (x + w), x - mr, 0});
    const int64_t dy = std::max<int64_t>({my - (y + h), y - mb, 0});
    // Squares of 33-bit gaps do not fit 64 bits; a double orders them well enough.
    const double distance =
        static_cast<double>(dx) * static_cast<double>(dx) + static_cast<double>(dy) * static_cast<double>(dy);
    // Strictly less, so of two equally near monitors the one listed first is kept.
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &m;
      nearest_distance = distance;
    }
  }
  if (nearest == nullptr) return at;
  const int64_t mx = nearest->x, my = nearest->y;
  return to_position(limit(x, mx + margin, mx + nearest->width - int64_t{size.width} - margin),
                     limit(y, my + margin, my + nearest->height - int64_t{size.height} - margin));
}

// Both offsets count from the dot's top-left corner; its size plays no part. Near the right or top
// edge of the desktop the limits win over the offsets, so the panel may end up closer to the dot.
fw::PhysicalPosition panel_beside_dot(fw::PhysicalPosition dot, fw::PhysicalSize panel,
                                      const capture::DesktopBox& desktop,
                                      const std::vector<capture::Monitor>& monitors) {
  const int64_t bx = desktop.x, by = desktop.y, bw = desktop.width, bh = desktop.height;
  const int64_t pw = panel.width, ph = panel.height;
  const int64_t x = limit(int64_t{dot.x} + kPanelRightOfDot, bx + kPanelMargin, bx + bw - pw - kPanelMargin);
  const int64_t y = limit(int64_t{dot.y} - kPanelAboveDot, by + kPanelMargin, by + bh - ph - kPanelMargin);
  return onto_a_monitor(to_position(x, y), panel, kPanelMargin, monitors);
}

fw::PhysicalPosition panel_in_corner(fw::PhysicalSize panel, const capture::DesktopBox& desktop,
                                     const std::vector<capture::Monitor>& monitors) {
  const int64_t bx = desktop.x, by = desktop.y, bw = desktop.width, bh = desktop.height;
  const int64_t pw = panel.width, ph = panel.height;
  const int64_t x = limit(bx + bw - pw - kPanelCornerInsetX, bx + kPanelMargin, bx + bw - pw - kPanelMargin);
  const int64_t y = limit(by + bh - ph - kPanelCornerInsetY, by + kPanelMargin, by + bh - ph - kPanelMargin);
  return onto_a_monitor(to_position(x, y), panel, kPanelMargin, monitors);
}

fw::PhysicalPosition dot_place(std::optional<fw::PhysicalPosition> saved, fw::PhysicalSize dot,
                               const capture::DesktopBox& desktop, const std::vector<capture::Monitor>& monitors) {
  const int64_t bx = desktop.x, by = desktop.y, bw = desktop.width, bh = desktop.height;
  fw::PhysicalPosition at;
  if (saved) {
    at = to_position(limit(saved->x, bx, bx + bw - int64_t{dot.width}),
                     limit(saved->y, by, by + bh - int64_t{dot.height}));
  } else {
    // The insets run from the desktop's bottom-right corner to the dot's top-left one, so they
    // must include the dot's own size.
    at = to_position(bx + bw - kDotDefaultInsetX, by + bh - kDotDefaultInsetY);
  }
  return onto_a_monitor(at, dot, 0, monitors);
}

}  // namespace placement

namespace {

// The monitors as they are now; none when the platform reports none or there is no source
// (the placement then works on the fallback desktop).
std::vector<capture::Monitor> current_monitors(fw::AppHandle& app) {
  auto source = app.state<capture::ScreenSource>();
  if (!source) return {};
  auto list = source->monitors();
  if (!list) return {};
  return std::move(*list);
}

void open_quick_panel_here(fw::AppHandle& app) {
  auto panel = app.window("panel");
  if (!panel) return;
  // The switch decides, not the window's existence: a switched-off dot is only hidden, and its
  // window can still be found.
  const bool dot_on = state::load_state(app).dot_enabled;
  auto dot = app.window("dot");
  if (dot_on && dot) {
    auto dot_at = dot->outer_position();
    auto size = panel->outer_size();
    if (dot_at && size) {
      const auto monitors = current_monitors(app);
      (void)panel->set_position(
          placement::panel_beside_dot(*dot_at, *size, placement::desktop_or_fallback(monitors), monitors));
    }
  } else if (!dot_on) {
    if (auto size = panel->outer_size()) {
      const auto monitors = current_monitors(app);
      (void)panel->set_position(placement::panel_in_corner(*size, placement::desktop_or_fallback(monitors), monitors));
    }
  }
  // The switch is on but the dot window is gone: the panel opens where it last was.
  (void)panel->show();
  (void)panel->unminimize();
  (void)panel->set_focus();
}

// Also used when the dot is switched on again, so a monitor change made while it was hidden is
// taken into account.
void place_dot_here(fw::AppHandle& app) {
  const auto saved = state::load_state(app).dot_position;
  const auto monitors = current_monitors(app);
  const auto desktop = placement::desktop_or_fallback(monitors);
  auto dot = app.window("dot");
  if (!dot) return;
  std::optional<fw::PhysicalPosition> at;
  if (saved) at = fw::PhysicalPosition{saved->x, saved->y};
  auto size = dot->outer_size();
  const fw::PhysicalSize dot_size = size ? *size : fw::PhysicalSize{placement::kDotSize, placement::kDotSize};
  (void)dot->set_position(placement::dot_place(at, dot_size, desktop, monitors));
}

}  // namespace

void open_quick_panel(fw::AppHandle& app) {
  on_main(app, [&] { open_quick_panel_here(app); });
}

void place_dot(fw::AppHandle& app) {
  on_main(app, [&] { place_dot_here(app); });
}

// The result tells only whether the switch was saved. The window change and the broadcast follow
// the request even when saving failed.
Result<void> apply_dot_enabled(fw::AppHandle& app, bool enabled) {
  Result<void> saved;
  on_main(app, [&] {
    saved = state::update_state(app, [&](state::NimraState& state) { state.dot_enabled = enabled; });
    if (auto dot = app.window("dot")) {
      if (enabled) {
        place_dot_here(app);
        (void)dot->show();  // shown only: the dot never takes the focus from what the user is doing
      } else {
        (void)dot->hide();
      }
    }
  });
  (void)events::emit_bool(app, events::kDotEnabled, enabled);
  return saved;
}

}  // namespace nimra::windows
