/*
 * Setup makes two checks in order, a non-empty WAYLAND_DISPLAY and then a usable Screenshot
 * portal, and returns before managing anything if either fails. When both pass, it builds one pair
 * of sources over a monitor-reading callback and registers them along with the asynchronous
 * picture. The plugin handles no commands itself.
 */
#include "capture/portal_capture_plugin.h"

#include <cstdlib>

#include "capture/portal_screen.h"
#include "common/log.h"
#include "framework/portal/display_monitors.h"

namespace nimra::capture {
namespace {

class PortalCapturePlugin : public fw::Plugin {
 public:
  std::string_view name() const override { return "portal-capture"; }
  bool handle(fw::AppHandle&, std::string_view, fw::InvokeRequest&) override { return false; }

  void setup(fw::AppHandle& app) override {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return;
    if (!screenshot_portal_available()) {
      log_err("the desktop offers no screenshot portal: pictures show only the windows that run on XWayland");
      return;
    }
    // The callback keeps a reference to app and reads the monitors afresh on each call, so app
    // must outlive the sources.
    auto sources = make_portal_capture_sources([&app]() -> Result<std::vector<Monitor>> {
      std::vector<Monitor> list;
      for (const auto& m : fw::display_monitors(app)) list.push_back({m.name, m.x, m.y, m.width, m.height, m.primary});
      return list;
    });
    app.manage(sources.screen);
    app.manage(sources.windows);
    // The main thread's pictures: answered when the portal answers, never waited for there.
    app.manage<AsyncPicture>(make_portal_async_picture());
  }
};

}  // namespace

std::unique_ptr<fw::Plugin> make_portal_capture_plugin() {
  return std::make_unique<PortalCapturePlugin>();
}

}  // namespace nimra::capture
