#include <gio/gio.h>
#include <gtk/gtk.h>

#include "common/log.h"
#include "framework/app_core.h"
#include "framework/facilities.h"
#include "framework/navigation.h"

namespace nimra::fw {
namespace {

void open_in_default_handler(const std::string& uri) {
  if (!is_external_openable(uri)) return;
  // GIO finds the handler from the user's MIME associations and starts it with the address as
  // one argument; no shell ever sees it.
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(launch, gtk_get_current_event_time());
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), &err)) {
    log_err("could not open " + uri + ": " + (err ? err->message : "no handler"));
  }
  if (err) g_error_free(err);
  g_object_unref(launch);
}

class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  void setup(AppHandle& app) override {
    if (auto* core = dynamic_cast<AppCore*>(&app)) core->set_external_opener(open_in_default_handler);
  }
  bool handle(AppHandle&, std::string_view, InvokeRequest&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_opener() {
  return std::make_unique<Opener>();
}

}  // namespace nimra::fw
