#pragma once

// Calls into the desktop portals (org.freedesktop.portal.*) over the session bus. A portal
// method answers at once with a Request object and delivers its real answer later as that
// object's Response signal. On the main thread a call is started and its handler runs when the
// answer comes (call_request_async): the main loop never runs inside a wait, since pages, X
// events and signals handled there could start the same call again or end the process under
// it. A worker thread may instead wait for the answer (call_request) on a private context of
// its own, which leaves the main loop alone.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

// A handle token no other request of this process uses ("nimra_<n>"). The request's path holds
// the connection's own unique name as well, so no process id is needed; a desktop that names
// things after a token then sees the same names at every start.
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
// Errors are the bus's or kNoAnswerInTime. Only off the main thread: on the thread that owns
// the default main context it fails at once rather than wait there.
Result<Response> call_request(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                              const std::string& token, std::chrono::milliseconds timeout);

using ResponseHandler = std::function<void(Result<Response>)>;

// The same call without waiting: `done` runs exactly once, on the thread-default main context
// of the caller (the main thread's), with the Response, the bus's error or kNoAnswerInTime
// after `timeout`. A request given up is closed on the desktop's side.
void call_request_async(GDBusConnection* bus, const char* interface, const char* method, GVariant* parameters,
                        const std::string& token, std::chrono::milliseconds timeout, ResponseHandler done);

inline constexpr const char* kNoAnswerInTime = "the desktop did not answer in time";

// The text of a Response that is not a success, for messages ("the request was cancelled").
std::string describe_refusal(uint32_t code);

}  // namespace nimra::portal
