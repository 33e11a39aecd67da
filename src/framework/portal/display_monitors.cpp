/*
 * Lists GDK's monitors with their geometry scaled to physical pixels, reading them directly on the
 * main thread and through a blocking hand-over from any other.
 */
#include "framework/portal/display_monitors.h"

#include <gdk/gdk.h>

#include <algorithm>

namespace nimra::fw {
namespace {

std::vector<DisplayMonitor> read_monitors() {
  std::vector<DisplayMonitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // GDK gives logical pixels; the capture works in the screen's own.
    const int scale = std::max(gdk_monitor_get_scale_factor(monitor), 1);
    DisplayMonitor m;
    const char* model = gdk_monitor_get_model(monitor);
    // GDK may give no model, and a std::string must not be assigned from null.
    if (model) m.name = model;
    // Position and size scale alike: at scale 2, x 1920 and width 1280 become 3840 and 2560.
    m.x = area.x * scale;
    m.y = area.y * scale;
    m.width = area.width * scale;
    m.height = area.height * scale;
    m.primary = gdk_monitor_is_primary(monitor);
    list.push_back(std::move(m));
  }
  return list;
}

}  // namespace

std::vector<DisplayMonitor> display_monitors(AppHandle& app) {
  if (app.on_main_thread()) return read_monitors();
  std::vector<DisplayMonitor> list;
  // The lambda fills this frame's list by reference, so the call must not return before it has
  // run.
  app.run_on_main_sync([&] { list = read_monitors(); });
  return list;
}

}  // namespace nimra::fw
