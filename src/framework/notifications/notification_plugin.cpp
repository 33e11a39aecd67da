#include "framework/notifications/notification_plugin.h"

#include <gio/gio.h>
#include <unistd.h>

#include <string>

namespace nimra::fw {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "Nimra";
// A server that does not answer within this time is treated as absent, rather than leaving
// the page's call open for D-Bus's default 25 seconds.
constexpr int kCallTimeoutMs = 5000;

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

// One notification on its way: the capabilities question, then the Notify call, each
// answered through GDBus's asynchronous replies on the main context.
struct Pending {
  GDBusConnection* bus = nullptr;  // owned
  std::string summary;
  std::string body;
  std::string desktop_entry;
  Notifier::Done done;

  ~Pending() {
    if (bus) g_object_unref(bus);
  }
  // The single answer, and the end of this notification's work.
  static void finish(Pending* self, Result<void> outcome) {
    auto done = std::move(self->done);
    delete self;
    try {
      if (done) done(std::move(outcome));
    } catch (...) {
    }
  }
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (reply == nullptr) return Pending::finish(pending, error(take_message(err)));
  g_variant_unref(reply);
  Pending::finish(pending, {});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (reply == nullptr) return Pending::finish(pending, error(take_message(err)));
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);

  const std::string body = markup ? escape_body_markup(pending->body) : pending->body;
  // Nothing but the texts: no icon, actions or expiry of our own. The hints name the sending
  // process, as the desktop's own notification library does, and the installed desktop entry,
  // from which servers take the application's name and icon and by which they group and
  // configure its notifications.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(pending->desktop_entry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(static_cast<gint64>(getpid())));
  g_dbus_connection_call(
      pending->bus, kBusName, kObjectPath, kBusName, "Notify",
      g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", pending->summary.c_str(), body.c_str(), nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_notified, pending);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* err = nullptr;
  pending->bus = g_bus_get_finish(result, &err);
  if (pending->bus == nullptr) return Pending::finish(pending, error(take_message(err)));
  // Asked for every notification: the server may have been replaced since the last one.
  // Over GDBus directly, not libnotify: its query blocks, prints warnings and cannot tell
  // "no server" from "no capabilities".
  g_dbus_connection_call(pending->bus, kBusName, kObjectPath, kBusName, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_capabilities,
                         pending);
}

class BusNotifier : public Notifier {
 public:
  // `desktop_entry`: the installed entry's name without ".desktop" (the application identifier).
  explicit BusNotifier(std::string desktop_entry) : desktop_entry_(std::move(desktop_entry)) {}

  void notify(std::string_view title, std::string_view body, Done done) override {
    auto* pending = new Pending{nullptr, std::string(title), std::string(body), desktop_entry_, std::move(done)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, pending);
  }

 private:
  std::string desktop_entry_;
};

class NotificationPlugin : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  void setup(AppHandle& app) override { app.manage<Notifier>(std::make_shared<BusNotifier>(app.identifier())); }
  // No page may call this facility directly: notifications go through the shell's notify_user.
  bool handle(AppHandle&, std::string_view, InvokeRequest&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}

}  // namespace nimra::fw
