#include "framework/portal/portal_request.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace nimra::portal {
namespace {

struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// What the signal callback fills in. Shared with the subscription, which GDBus may still
// hold (and call) a moment after it was cancelled.
struct Waiter {
  bool done = false;
  Response response;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto& waiter = **static_cast<std::shared_ptr<Waiter>*>(data);
  if (waiter.done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  waiter.response.code = code;
  waiter.response.results.reset(results);
  waiter.done = true;
}

guint subscribe(GDBusConnection* bus, const std::string& path, const std::shared_ptr<Waiter>& waiter) {
  return g_dbus_connection_signal_subscribe(bus, kBusName, "org.freedesktop.portal.Request", "Response", path.c_str(),
                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                            new std::shared_ptr<Waiter>(waiter),
                                            [](gpointer data) { delete static_cast<std::shared_ptr<Waiter>*>(data); });
}

gboolean on_timeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// The thread-default context of a call: the default one when this thread runs it, else a
// private one pushed for the call's duration.
class CallContext {
 public:
  CallContext() {
    if (!g_main_context_is_owner(g_main_context_default())) {
      private_ = g_main_context_new();
      g_main_context_push_thread_default(private_);
    }
  }
  ~CallContext() {
    if (private_) {
      g_main_context_pop_thread_default(private_);
      // Whatever the bus queued for this context (a late answer) is dropped with it.
      while (g_main_context_pending(private_)) g_main_context_iteration(private_, FALSE);
      g_main_context_unref(private_);
    }
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  GMainContext* context() const { return private_ ? private_ : g_main_context_default(); }

 private:
  GMainContext* private_ = nullptr;
};

}  // namespace

Result<Bus> session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (!bus) return error(std::string("no session bus: ") + (err ? err->message : "unknown error"));
  return Bus(bus);
}

std::string new_token() {
  static std::atomic<unsigned> counter{0};
  return fmt::format("nimra_{}", ++counter);
}

std::string request_path(const std::string& unique_name, const std::string& token) {
  std::string sender = unique_name;
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kObjectPath) + "/request/" + sender + "/" + token;
}

Result<uint32_t> interface_version(GDBusConnection* bus, const char* interface, std::chrono::milliseconds timeout) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &raw);
  ErrorPtr err(raw);
  if (!reply) return error(err ? err->message : "no answer");
  Variant owned(reply);
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  Variant value(inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) return error("the version is not a number");
  return static_cast<uint32_t>(g_variant_get_uint32(inner));
}

Result<Response> call_request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                              const std::string& token, std::chrono::milliseconds timeout) {
  Variant params(g_variant_ref_sink(parameters));
  // Waiting here would mean running the main loop inside the wait.
  if (g_main_context_is_owner(g_main_context_default())) {
    return error("the main thread does not wait for the desktop");
  }
  const char* unique = g_dbus_connection_get_unique_name(bus);
  if (!unique) return error("the session bus connection has no name");

  CallContext context;
  auto waiter = std::make_shared<Waiter>();
  // Subscribed before the call, since the answer may come before the call returns.
  const std::string expected = request_path(unique, token);
  guint subscription = subscribe(bus, expected, waiter);
  guint second = 0;

  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kObjectPath, interface, method, params.get(),
                                                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
  ErrorPtr err(raw);
  if (!reply) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    return error(err ? err->message : "the portal call failed");
  }
  Variant owned(reply);
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // Portals older than handle tokens answer with a path of their own choice.
  if (handle && expected != handle) second = subscribe(bus, handle, waiter);
  const std::string request = handle ? handle : expected;

  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(timer, on_timeout, &timed_out, nullptr);
  g_source_attach(timer, context.context());
  while (!waiter->done && !timed_out) g_main_context_iteration(context.context(), TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);

  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (second) g_dbus_connection_signal_unsubscribe(bus, second);
  if (!waiter->done) {
    // The portal may still be showing a dialog for it; nobody waits for that answer now.
    g_dbus_connection_call(bus, kBusName, request.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return error(kNoAnswerInTime);
  }
  Response response;
  response.code = waiter->response.code;
  response.results = std::move(waiter->response.results);
  return response;
}

namespace {

// One call in flight on the main context. Every callback that may still come (the method's
// reply, the Response signal, the timer) holds a reference; the first that ends it answers.
struct AsyncCall : std::enable_shared_from_this<AsyncCall> {
  Bus bus;
  std::string expected;  // the Request path the token gives
  std::string request;   // the path the portal answered with
  guint subscription = 0;
  guint second = 0;
  GSource* timer = nullptr;  // one reference of ours
  bool finished = false;
  ResponseHandler done;

  void finish(Result<Response> outcome) {
    if (finished) return;
    finished = true;
    if (subscription) g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    if (second) g_dbus_connection_signal_unsubscribe(bus.get(), second);
    subscription = second = 0;
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
      timer = nullptr;
    }
    // Taken out first: the handler may start another call, and this one is done with.
    ResponseHandler handler = std::move(done);
    done = nullptr;
    try {
      if (handler) handler(std::move(outcome));
    } catch (...) {
      // Runs inside the main loop's dispatch; nothing may unwind through it.
    }
  }
};

using CallRef = std::shared_ptr<AsyncCall>;

void on_async_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                       gpointer data) {
  CallRef call = *static_cast<CallRef*>(data);
  if (call->finished || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 2;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  Response response;
  response.code = code;
  response.results.reset(results);
  call->finish(std::move(response));
}

guint subscribe_async(const CallRef& call, const std::string& path) {
  return g_dbus_connection_signal_subscribe(call->bus.get(), kBusName, "org.freedesktop.portal.Request", "Response",
                                            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_async_response,
                                            new CallRef(call),
                                            [](gpointer data) { delete static_cast<CallRef*>(data); });
}

void on_async_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallRef> held(static_cast<CallRef*>(data));
  CallRef call = *held;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
  ErrorPtr err(raw);
  if (call->finished) {
    if (reply) g_variant_unref(reply);
    return;
  }
  if (!reply) return call->finish(error(err ? err->message : "the portal call failed"));
  Variant owned(reply);
  const gchar* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // Portals older than handle tokens answer with a path of their own choice.
  if (handle && call->expected != handle) call->second = subscribe_async(call, handle);
  call->request = handle ? handle : call->expected;
}

gboolean on_async_timeout(gpointer data) {
  CallRef call = *static_cast<CallRef*>(data);
  if (!call->request.empty()) {
    // The portal may still be showing a dialog for it; nobody waits for that answer now.
    g_dbus_connection_call(call->bus.get(), kBusName, call->request.c_str(), "org.freedesktop.portal.Request", "Close",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }
  call->finish(error(kNoAnswerInTime));
  return G_SOURCE_REMOVE;
}

}  // namespace

void call_request_async(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                        const std::string& token, std::chrono::milliseconds timeout, ResponseHandler done) {
  Variant params(g_variant_ref_sink(parameters));
  auto call = std::make_shared<AsyncCall>();
  call->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  call->done = std::move(done);
  const char* unique = g_dbus_connection_get_unique_name(bus);
  if (!unique) return call->finish(error("the session bus connection has no name"));
  call->expected = request_path(unique, token);
  // Subscribed before the call, since the answer may come before the call returns.
  call->subscription = subscribe_async(call, call->expected);
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(timeout.count(), 0)));
  g_source_set_callback(timer, on_async_timeout, new CallRef(call),
                        [](gpointer data) { delete static_cast<CallRef*>(data); });
  g_source_attach(timer, g_main_context_get_thread_default());
  call->timer = timer;
  g_dbus_connection_call(bus, kBusName, kObjectPath, interface, method, params.get(), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_async_reply, new CallRef(call));
}

std::string describe_refusal(uint32_t code) {
  return code == 1 ? "the request was cancelled" : "the request was refused";
}

}  // namespace nimra::portal
