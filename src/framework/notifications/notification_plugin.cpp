#include "framework/notifications/notification_plugin.h"

#include <gio/gio.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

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

struct Outbox;

// One notification on its way: the capabilities question, then the Notify call, each
// answered through GDBus's asynchronous replies on the main context.
struct Pending {
  enum class Stage { WaitingForBus, Asking, Ready, Failed };
  std::shared_ptr<Outbox> outbox;
  std::string summary;
  std::string body;
  Notifier::Done done;
  Stage stage = Stage::WaitingForBus;
  bool markup = false;  // Ready: the server interprets markup in bodies
  std::string failure;  // Failed: why

  // The single answer, and the end of this notification's work.
  static void finish(std::unique_ptr<Pending> self, Result<void> outcome) {
    auto done = std::move(self->done);
    self.reset();
    try {
      if (done) done(std::move(outcome));
    } catch (...) {
    }
  }
};

// What the notifications of one notifier share. The server must see them in the order they
// were asked for (the store sends one per event of a poll answer, all at once), while each
// still goes its own asynchronous way: so there is one bus, got once and kept, and a queue in
// the order of the calls. Each one asks the server's capabilities as soon as the bus is there,
// all of them at once; its Notify goes out only when every one before it has gone or failed.
// A server that does not answer holds each of them for its own timeout, never the main loop.
struct Outbox : std::enable_shared_from_this<Outbox> {
  std::string desktop_entry;
  GDBusConnection* bus = nullptr;  // owned
  bool getting_bus = false;
  // Not yet handed to the server's Notify, oldest first. A Pending asking its question is
  // named by that call; it stays here until the answer has come and those before it are out.
  std::deque<std::unique_ptr<Pending>> queue;

  ~Outbox() {
    if (bus) g_object_unref(bus);
  }

  void add(std::unique_ptr<Pending> pending);
  void bus_arrived(GDBusConnection* connection, GError* err);
  void ask(Pending* pending);
  void answered(Pending* pending, GVariant* reply, GError* err);
  void send_ready();
};

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (reply == nullptr) return Pending::finish(std::move(pending), error(take_message(err)));
  g_variant_unref(reply);
  Pending::finish(std::move(pending), {});
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  // The outbox outlives the question: the pending it sits in holds it.
  pending->outbox->answered(pending, reply, err);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Outbox>> outbox(static_cast<std::shared_ptr<Outbox>*>(data));
  GError* err = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &err);
  (*outbox)->bus_arrived(connection, err);
}

void Outbox::add(std::unique_ptr<Pending> pending) {
  Pending* p = pending.get();
  queue.push_back(std::move(pending));
  // A bus that has closed (its daemon went) is of no more use; a new one is got.
  if (bus && g_dbus_connection_is_closed(bus)) {
    g_object_unref(bus);
    bus = nullptr;
  }
  if (bus) return ask(p);
  if (getting_bus) return;
  getting_bus = true;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, new std::shared_ptr<Outbox>(shared_from_this()));
}

void Outbox::bus_arrived(GDBusConnection* connection, GError* err) {
  getting_bus = false;
  if (connection == nullptr) {
    // Those waiting for this bus fail with its reason; the next notification tries again.
    const std::string message = take_message(err);
    for (auto& p : queue) {
      if (p->stage != Pending::Stage::WaitingForBus) continue;
      p->stage = Pending::Stage::Failed;
      p->failure = message;
    }
    return send_ready();
  }
  if (bus) g_object_unref(bus);
  bus = connection;
  std::vector<Pending*> waiting;
  for (auto& p : queue) {
    if (p->stage == Pending::Stage::WaitingForBus) waiting.push_back(p.get());
  }
  for (Pending* p : waiting) ask(p);
}

void Outbox::ask(Pending* pending) {
  pending->stage = Pending::Stage::Asking;
  // Asked for every notification: the server may have been replaced since the last one.
  // Over GDBus directly, not libnotify: its query blocks, prints warnings and cannot tell
  // "no server" from "no capabilities".
  g_dbus_connection_call(bus, kBusName, kObjectPath, kBusName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_capabilities, pending);
}

void Outbox::answered(Pending* pending, GVariant* reply, GError* err) {
  if (reply == nullptr) {
    pending->stage = Pending::Stage::Failed;
    pending->failure = take_message(err);
    return send_ready();
  }
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) {
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  }
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  pending->stage = Pending::Stage::Ready;
  pending->markup = markup;
  send_ready();
}

void Outbox::send_ready() {
  // Kept alive through the answers below, whose callers may let the notifier go.
  auto self = shared_from_this();
  while (!queue.empty()) {
    const auto stage = queue.front()->stage;
    if (stage != Pending::Stage::Ready && stage != Pending::Stage::Failed) return;
    std::unique_ptr<Pending> pending = std::move(queue.front());
    queue.pop_front();
    if (stage == Pending::Stage::Failed) {
      const std::string failure = pending->failure;
      Pending::finish(std::move(pending), error(failure));
      continue;
    }
    const std::string body = pending->markup ? escape_body_markup(pending->body) : pending->body;
    // Nothing but the texts: no icon, actions or expiry of our own. The hints name the sending
    // process, as the desktop's own notification library does, and the installed desktop entry,
    // from which servers take the application's name and icon and by which they group and
    // configure its notifications.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(static_cast<gint64>(getpid())));
    GVariant* args =
        g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", pending->summary.c_str(), body.c_str(), nullptr, &hints, -1);
    // Calls on one connection reach the server in the order they are made. The call owns the
    // pending from here.
    g_dbus_connection_call(bus, kBusName, kObjectPath, kBusName, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_notified, pending.release());
  }
}

class BusNotifier : public Notifier {
 public:
  // `desktop_entry`: the installed entry's name without ".desktop" (the application identifier).
  explicit BusNotifier(std::string desktop_entry) : outbox_(std::make_shared<Outbox>()) {
    outbox_->desktop_entry = std::move(desktop_entry);
  }

  void notify(std::string_view title, std::string_view body, Done done) override {
    auto pending = std::make_unique<Pending>();
    pending->outbox = outbox_;
    pending->summary = std::string(title);
    pending->body = std::string(body);
    pending->done = std::move(done);
    outbox_->add(std::move(pending));
  }

 private:
  std::shared_ptr<Outbox> outbox_;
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
