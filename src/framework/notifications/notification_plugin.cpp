#include "framework/notifications/notification_plugin.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <string>

namespace nimra::fw {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
// A server that does not answer its capabilities within this time is treated as absent,
// rather than holding the main thread for D-Bus's default 25 seconds.
constexpr int kCapabilitiesTimeoutMs = 5000;

std::string take_message(GError* err) {
  if (err == nullptr) return "unknown error";
  // "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name ..." reads better
  // without the machine prefix.
  g_dbus_error_strip_remote_error(err);
  std::string message = err->message;
  g_error_free(err);
  return message;
}

}  // namespace

std::string escape_body_markup(std::string_view body) {
  // Quotes are plain text outside attributes; only these three start markup or entities,
  // and every server's parser knows their entities.
  std::string out;
  out.reserve(body.size());
  for (char c : body) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

namespace {

class LibnotifyNotifier : public Notifier {
 public:
  Result<void> notify(std::string_view title, std::string_view body) override {
    // Asked for every notification: the server may have been replaced since the last one.
    auto markup = server_interprets_markup();
    if (!markup) return error(markup.error());
    if (!notify_is_initted() && !notify_init("Nimra")) return error("the notification library could not start");

    const std::string summary(title);
    std::string text(body);
    if (*markup) text = escape_body_markup(text);
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* err = nullptr;
    const gboolean shown = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!shown) return error(take_message(err));
    return {};
  }

 private:
  // Asked over GDBus directly: libnotify's own query prints warnings and cannot tell "no
  // server" from "no capabilities".
  Result<bool> server_interprets_markup() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (bus == nullptr) return error(take_message(err));
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kBusName, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kCapabilitiesTimeoutMs, nullptr, &err);
    g_object_unref(bus);
    if (reply == nullptr) return error(take_message(err));
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) {
      if (g_strcmp0(cap, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    return markup;
  }
};

class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  void setup(AppHandle& app) override { app.manage<Notifier>(notifier_); }
  // No page may call this facility directly: notifications go through the shell's notify_user.
  bool handle(AppHandle&, std::string_view, InvokeRequest&) override { return false; }
  void on_run_event(AppHandle&, RunEvent event) override {
    if (event == RunEvent::Exited && notify_is_initted()) notify_uninit();
  }

 private:
  std::shared_ptr<LibnotifyNotifier> notifier_ = std::make_shared<LibnotifyNotifier>();
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}

}  // namespace nimra::fw
