/*
 * Registers the application's name on the session bus through a GApplication and lets the outcome
 * decide the role. The process that gets the name is primary; a later one finds itself remote,
 * sends an activation and waits until it is written. That activation reaches the primary as the
 * "activate" signal, which the static handler passes to the stored callback.
 */
#include "framework/single_instance.h"

namespace nimra::fw {

SingleInstance::SingleInstance(const std::string& identifier, std::function<void()> on_activate)
    : on_activate_(std::move(on_activate)), identifier_(identifier) {
  app_ = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate_signal), this);
}

SingleInstance::~SingleInstance() {
  if (app_) {
    // The handler holds a bare `this`, so it must go even if something else still references the
    // application.
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

void SingleInstance::on_activate_signal(GApplication*, gpointer self) {
  auto* s = static_cast<SingleInstance*>(self);
  if (s->on_activate_) s->on_activate_();
}

Result<SingleInstance::Role> SingleInstance::claim() {
  GError* err = nullptr;
  if (!g_application_register(app_, nullptr, &err)) {
    std::string message = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return error(message);
  }
  if (!g_application_get_is_remote(app_)) return Role::Primary;
  g_application_activate(app_);
  // The request is on its way only once the connection has written it.
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return Role::Secondary;
}

void SingleInstance::release() {
  GDBusConnection* bus = app_ ? g_application_get_dbus_connection(app_) : nullptr;
  if (!bus) return;
  // Blocks for at most 2000 ms, so that the bus has normally freed the name before the caller goes
  // on.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", identifier_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace nimra::fw
