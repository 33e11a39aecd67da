#pragma once

// Calls into the desktop portals (org.freedesktop.portal.*) over the session bus. A portal
// method answers at once with a Request object and delivers its real answer later as that
// object's Response signal, so every call here waits for the signal: on the thread that runs
// the default main context (the main thread) by running that context until the answer comes,
// so windows stay alive while a portal shows its own dialog; on any other thread by running a
// private context of its own, so the main loop is not involved at all.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"

namespace nimra::portal {

inline constexpr const char* kBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const {
    if (o) g_object_unref(o);
  }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;

// The Response signal's content: 0 success, 1 cancelled by the user, 2 refused or failed.
struct Response {
  uint32_t code = 2;
  Variant results;  // a{sv}
};

// The session bus (GIO's shared connection), or why there is none.
Result<Bus> session_bus();

// A handle token no other request of this process uses ("nimra_<pid>_<n>").
std::string new_token();

// The object path of the Request that a call with `token` gets: the caller's unique name
// without its ':' and with '.' as '_', then the token.
std::string request_path(const std::string& unique_name, const std::string& token);

// The `version` property of a portal interface; fails when the portal or the interface is not
// there (a frontend shows an interface only when some backend implements it).
Result<uint32_t> interface_version(GDBusConnection* bus, const char* interface,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Calls `interface`.`method` with `parameters` (a floating or owned tuple; taken over here),
// whose options must carry handle_token = `token`, and waits up to `timeout` for the Response.
// Errors are the bus's or "the desktop did not answer in time".
Result<Response> call_request(GDBusConnection* bus, const char* interface, const char* method,
                              GVariant* parameters, const std::string& token, std::chrono::milliseconds timeout);

// The text of a Response that is not a success, for messages ("the request was cancelled").
std::string describe_refusal(uint32_t code);

}  // namespace nimra::portal
