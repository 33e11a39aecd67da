// The test variant's extras: WebKitWebDriver automation, a control socket the integration
// tests drive the shell through, and a few commands that exist only here.
//
// The control socket ($NIMRA_TEST_CONTROL) takes one JSON request per line and answers one
// JSON line each. It is served by a thread of its own, so requests also exercise the paths
// that other threads take into the main thread.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/log.h"
#include "framework/app_core.h"
#include "framework/invoke_bridge.h"
#include "framework/relaunch.h"
#include "framework/test_build.h"
#include "framework/web_window.h"

namespace nimra::fw {
namespace {

using nlohmann::json;

// Guards invokes_seen: the wrapped command handler writes it, and the "invokes" op reads it on a
// connection's thread.
std::mutex invokes_mutex;
std::map<std::string, uint64_t> invokes_seen;  // by command name, as it reached the handler

// A page that subscribes while it is parsed, long before the web application would: it shows
// that events emitted while a page loads are held for it and not lost.
constexpr char kEarlyPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Nimra</title><script src="/__test/early.js"></script></head>
<body></body></html>
)";
// The array exists before listen is called, so an event handed over at once already has a place to
// go. An "eval" request can read it back later.
constexpr char kEarlyScript[] = R"(window.__early = [];
window.__NIMRA_IPC__.listen('test://early', (p) => window.__early.push(p));
)";

// The names are part of the control socket's answers. The switch has no default, so a compiler
// that checks enum switches can point out a state added later; the empty string covers a value
// outside the enum.
const char* showing_name(WindowShowing::State state) {
  switch (state) {
    case WindowShowing::State::Hidden: return "hidden";
    case WindowShowing::State::PaintingAhead: return "painting ahead";
    case WindowShowing::State::Unpainted: return "unpainted";
    case WindowShowing::State::Shown: return "shown";
  }
  return "";
}

const char* unveiled_name(WindowShowing::Unveiled how) {
  switch (how) {
    case WindowShowing::Unveiled::Never: return "never";
    case WindowShowing::Unveiled::AtDraw: return "at a draw";
    case WindowShowing::Unveiled::AnsweredAtDeadline: return "answered, at the deadline";
    case WindowShowing::Unveiled::UnansweredAtDeadline: return "unanswered, at the deadline";
  }
  return "";
}

// Everything is read in one step on the main thread, so the fields describe the same moment. For
// an unknown label the answer stays {"exists": false} with no other fields.
json window_state(AppCore& app, const std::string& label) {
  json out = {{"exists", false}};
  app.run_on_main_sync([&] {
    auto w = app.web_window(label);
    if (!w) return;
    // A window whose page is held back at start has no view until the page loads.
    const char* uri = w->view() ? webkit_web_view_get_uri(w->view()) : nullptr;
    out = {{"exists", true},
           {"view", w->view() != nullptr},
           {"uri", uri ? uri : ""},
           {"ready", w->bridge_ready()},
           {"ready_count", w->bridge_ready_count()},
           {"events_delivered", w->events_delivered()},
           {"started", w->page().page_has_started()},
           {"kept", w->page().events_kept()},
           {"delivered", std::vector<std::string>(w->page().delivered_names().begin(), w->page().delivered_names().end())},
           {"visible", w->shown()},
           {"showing", showing_name(w->showing().state())},
           {"unveiled", unveiled_name(w->showing().last_unveiled())}};
  });
  return out;
}

// Carries the script's answer from the main thread's callback to the waiting thread. It lives on
// the heap because the waiting side may give up first. Once the script call has started,
// eval_finished owns and deletes it; before that, eval_in does.
struct EvalJob {
  std::promise<json> done;
};

// Runs on the main thread when the script has ended. A null value means that it threw or could not
// run, and the error's text becomes the answer; otherwise the value travels as JSON.
void eval_finished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<EvalJob*>(data);
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  json out;
  if (!value) {
    out = {{"ok", false}, {"error", err ? err->message : "failed"}};
    if (err) g_error_free(err);
  } else {
    json parsed = nullptr;
    // A script that returns nothing gives undefined, which JSON cannot express, so it is answered
    // as null.
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      // Parsing without exceptions matters here, since one must not pass through the C code that
      // calls this function. Unreadable text gives a discarded value instead, which the check
      // below turns into null.
      if (text) parsed = json::parse(text, nullptr, false);
      g_free(text);
      if (parsed.is_discarded()) parsed = nullptr;
    }
    out = {{"ok", true}, {"value", parsed}};
    g_object_unref(value);
  }
  // The future keeps the shared state alive, so the job may be deleted right after the value is
  // set, even when the waiting side has not read it yet or has already left.
  job->done.set_value(std::move(out));
  delete job;
}

// Runs `body` as the body of an async function, so it needs a `return` to give a value: "return 1
// + 1" is answered with {"ok": true, "value": 2}, and a returned promise is awaited. It must not
// be called on the main thread, because the wait would stop the loop that delivers eval_finished.
json eval_in(AppCore& app, const std::string& label, const std::string& body) {
  auto* job = new EvalJob;
  // Taken before the call starts: the callback may delete the job at any moment afterwards, so the
  // job must not be touched from here on unless the start failed.
  auto answer = job->done.get_future();
  bool started = false;
  app.run_on_main_sync([&] {
    auto w = app.web_window(label);
    if (!w || !w->view()) return;
    // The length -1 means that the text ends at its first NUL. The null world name selects the
    // page's own script world, so the script sees the page's globals, such as window.__early.
    webkit_web_view_call_async_javascript_function(w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   eval_finished, job);
    started = true;
  });
  // No callback will come for a call that was not started, so the job is deleted here.
  if (!started) {
    delete job;
    return {{"ok", false}, {"error", "no such window"}};
  }
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return {{"ok", false}, {"error", "timed out"}};  // the job is released by its callback later
  }
  return answer.get();
}

json window_action(AppCore& app, const json& req) {
  // Called from the control thread on purpose: window operations carry themselves onto the
  // main thread.
  auto w = app.window(req.value("window", ""));
  if (!w) return {{"ok", false}, {"error", "no such window"}};
  const std::string action = req.value("action", "");
  // Gives each window operation the same form of answer: {"ok": true}, or "ok" false with the
  // error's text.
  auto done = [](const Result<void>& r) { return r ? json{{"ok", true}} : json{{"ok", false}, {"error", r.error()}}; };
  if (action == "show") return done(w->show());
  if (action == "hide") return done(w->hide());
  if (action == "unminimize") return done(w->unminimize());
  if (action == "focus") return done(w->set_focus());
  if (action == "close") return done(w->close());
  // A coordinate left out counts as 0, so {"x": 50} moves the window to (50, 0) and does not keep
  // its old y.
  if (action == "move") return done(w->set_position({req.value("x", 0), req.value("y", 0)}));
  if (action == "resize") return done(w->set_size({req.value("width", 1u), req.value("height", 1u)}));
  if (action == "query") {
    auto visible = w->is_visible();
    auto focused = w->is_focused();
    auto minimized = w->is_minimized();
    auto position = w->outer_position();
    auto size = w->outer_size();
    auto scale = w->scale_factor();
    // All or nothing: a single failed query fails the whole answer, so a test never sees half of
    // the values. The dereferences below depend on this check.
    if (!visible || !focused || !minimized || !position || !size || !scale)
      return {{"ok", false}, {"error", "query failed"}};
    return {{"ok", true},       {"visible", *visible}, {"focused", *focused},  {"minimized", *minimized},
            {"x", position->x}, {"y", position->y},    {"width", size->width}, {"height", size->height},
            {"scale", *scale}};
  }
  return {{"ok", false}, {"error", "unknown action"}};
}

// Builds the window's description from the request, with a default for each field left out. An
// error from the application, whatever it objects to in the description, is passed on as text.
json create_window(AppCore& app, const json& req) {
  WindowSpec spec;
  spec.label = req.value("label", "");
  spec.url = req.value("url", "");
  spec.width = req.value("width", 400.0);
  spec.height = req.value("height", 300.0);
  spec.visible = req.value("visible", true);
  spec.transparent = req.value("transparent", false);
  spec.decorations = req.value("decorations", true);
  spec.always_on_top = req.value("always_on_top", false);
  spec.skip_taskbar = req.value("skip_taskbar", false);
  spec.page_waits_for_show = req.value("page_waits_for_show", false);
  // "x" alone decides whether a position is set: {"x": 10} places the window at (10, 0), while
  // {"y": 10} without "x" leaves the position unset.
  if (req.contains("x")) spec.position = PhysicalPosition{req.value("x", 0), req.value("y", 0)};
  auto made = app.create_window(spec);
  return made ? json{{"ok", true}} : json{{"ok", false}, {"error", made.error()}};
}

// Picks the operation by "op" and returns the object that goes back as one line. It runs on the
// connection's thread, so the operations that need the main thread's state carry that step over
// with run_on_main_sync, which lets the lambdas use locals by reference.
json handle_request(AppCore& app, const json& req) {
  const std::string op = req.value("op", "");
  if (op == "eval") return eval_in(app, req.value("window", ""), req.value("body", ""));
  if (op == "state") return window_state(app, req.value("window", ""));
  if (op == "keys") return {{"ok", true}, {"invoke_key", app.invoke_key()}};
  if (op == "replies") {
    size_t waiting = pending_replies();
    // The count that matters is this one, taken between other work of the main thread. The reading
    // above only stands in should this step not run.
    app.run_on_main_sync([&] { waiting = pending_replies(); });
    return {{"ok", true}, {"pending", waiting}};
  }
  if (op == "invokes") {
    std::lock_guard lock(invokes_mutex);
    auto it = invokes_seen.find(req.value("command", ""));
    // A command that has not been invoked has no entry and counts as 0. Looking it up with find
    // keeps the question itself from adding one.
    return {{"ok", true}, {"count", it == invokes_seen.end() ? 0 : it->second}};
  }
  if (op == "emit") {
    const std::string event = req.value("event", "");
    // The payload is a string that holds JSON text, not a nested JSON value: an object is sent as
    // "{\"a\":1}", and the default is JSON's null.
    const std::string payload = req.value("payload", "null");
    const bool act = req.value("act", false);  // a press, kept for a page only when no page was subscribed
    const auto emit = [&] { return act ? app.emit_act(event, payload) : app.emit_all(event, payload); };
    Result<void> sent;
    // Tests choose the side an event comes from: by default this connection's thread, with "main"
    // the main thread itself.
    if (req.value("thread", "worker") == "main") {
      app.run_on_main_sync([&] { sent = emit(); });
    } else {
      sent = emit();
    }
    return sent ? json{{"ok", true}} : json{{"ok", false}, {"error", sent.error()}};
  }
  if (op == "emit_counted") {
    // As a command's step on the main thread: a worker's broadcasts first, made and still
    // waiting for the main loop, then one of the main thread's own. Answers how many events
    // each page had been handed when the main thread's broadcast returned.
    const std::string event = req.value("event", "test://order");
    // With "queued" 3 the worker broadcasts the payloads 0, 1 and 2 and the main thread then 3, so
    // a page that has been handed them all by then shows 4.
    const int queued = req.value("queued", 0);
    json handed = json::object();
    Result<void> sent;
    app.run_on_main_sync([&] {
      // The delivery counters include earlier events, so a snapshot is taken first and only the
      // difference is answered.
      std::map<std::string, uint64_t> before;
      for (const auto& w : app.windows()) before[w->label()] = w->events_delivered();
      // The worker waits on nothing of the main thread's, so joining it here cannot block.
      std::thread worker([&] {
        for (int i = 0; i < queued; ++i) (void)app.emit_all(event, std::to_string(i));
      });
      // Joined before the main thread's own broadcast, so that the worker's events are certain to
      // have been made earlier.
      worker.join();
      sent = app.emit_all(event, std::to_string(queued));
      for (const auto& w : app.windows()) handed[w->label()] = w->events_delivered() - before[w->label()];
    });
    if (!sent) return {{"ok", false}, {"error", sent.error()}};
    return {{"ok", true}, {"handed", handed}};
  }
  if (op == "load") {
    // The answer tells that the step was taken, not that a page loaded: it does not wait for the
    // load and is the same for an unknown window.
    app.run_on_main_sync([&] {
      if (auto w = app.web_window(req.value("window", ""))) w->load_unchecked(req.value("uri", ""));
    });
    return {{"ok", true}};
  }
  if (op == "window") return window_action(app, req);
  if (op == "create_window") return create_window(app, req);
  if (op == "exit") {
    app.exit(req.value("code", 0));
    return {{"ok", true}};
  }
  if (op == "restart") {
    app.restart();
    return {{"ok", true}};
  }
  return {{"ok", false}, {"error", "unknown op"}};
}

// Serves one client until it closes. A stream keeps no line boundaries, so bytes are gathered
// until a newline comes: a read that ends in the middle of a second request answers the first and
// keeps the rest for the next read. Requests on one connection are handled one at a time, so the
// answers come in their order.
void serve_connection(AppCore& app, int fd) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    // Zero is the client's end of stream and a negative value an error. Text without its closing
    // newline is dropped.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // Malformed text gives a discarded value instead of an exception. That is not an object, so
      // it gets "bad request" just as a bare number or array does.
      const auto req = json::parse(line, nullptr, false);
      const json answer = req.is_object() ? handle_request(app, req) : json{{"ok", false}, {"error", "bad request"}};
      // Without indentation the answer stays on one line, and newlines inside strings are escaped,
      // which the line protocol relies on. Invalid UTF-8, for example in an error text, is
      // replaced; the default handling would throw.
      const std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      if (::write(fd, out.data(), out.size()) < 0) break;
    }
  }
  ::close(fd);
}

// Does nothing unless the variable names a path. A failure to set up the socket is logged and the
// shell runs on without it.
void start_control_socket(AppCore& app) {
  const char* path = std::getenv("NIMRA_TEST_CONTROL");
  if (!path || !*path) return;
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path);
  ::unlink(path);
  // bind fails when a file is already at the path, such as the socket of an earlier run, which is
  // why the path is unlinked first.
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(server, 4) != 0) {
    log_err(std::string("test control socket unavailable at ") + path);
    return;
  }
  // The accepting thread has no end of its own and, like those it starts, holds `app` by
  // reference, so `app` must stay alive while they run.
  std::thread([&app, server] {
    while (true) {
      const int fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // With a thread for each connection, a request that takes long, such as an eval waiting up
      // to 30 seconds, does not hold up other clients.
      std::thread(serve_connection, std::ref(app), fd).detach();
    }
  }).detach();
}

// Commands that exist only in the test variant, seen before the shell's own handler.
CommandHandler with_test_commands(CommandHandler next) {
  // True means that the command was taken. Names not matched below go on to `next`, so a command
  // of the shell with one of these names would be hidden.
  return [next](AppHandle& app, InvokeRequest& request) -> bool {
    {
      // The inner block drops the lock before any command runs; otherwise an "invokes" request
      // would have to wait for the whole command.
      std::lock_guard lock(invokes_mutex);
      ++invokes_seen[request.command];
    }
    const auto& name = request.command;
    if (name == "test_echo") {
      // For a bytes payload args_json holds the raw bytes. They are answered as decimal numbers,
      // and unsigned char keeps them in 0 to 255: the bytes 01 ff come back as {"bytes":[1,255]}.
      if (request.bytes_payload) {
        json hex = json::array();
        for (unsigned char c : request.args_json) hex.push_back(c);
        request.responder->resolve(json{{"bytes", hex}}.dump());
      } else {
        // The arguments are already JSON text and go back unparsed, so a test sees exactly what
        // reached the handler.
        request.responder->resolve(request.args_json);
      }
      return true;
    }
    if (name == "test_fail") {
      const auto args = json::parse(request.args_json, nullptr, false);
      request.responder->reject(args.is_object() ? args.value("message", "failed") : "failed");
      return true;
    }
    if (name == "test_late") {
      const auto args = json::parse(request.args_json, nullptr, false);
      const int ms = args.is_object() ? args.value("ms", 200) : 200;
      // With "fail": rejected with that text instead.
      const std::optional<std::string> failure =
          args.is_object() && args.contains("fail") ? std::optional(args.value("fail", "")) : std::nullopt;
      // The thread takes its own copy, because `request` is only a reference and need not outlive
      // this call.
      auto responder = request.responder;
      std::thread([responder, ms, failure] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        // More than one answer is given on purpose, to try the responder with a request that is
        // already answered. With "fail" the reject comes first, otherwise the "late" one does.
        if (failure) responder->reject(*failure);
        responder->resolve("\"late\"");
        responder->resolve("\"again\"");
        responder->reject("answered twice");
      }).detach();
      return true;
    }
    if (name == "test_drop") return true;  // taken, never answered: the responder answers for it
    if (name == "test_emit_from_worker") {
      const auto args = json::parse(request.args_json, nullptr, false);
      const std::string event = args.is_object() ? args.value("event", "test://seq") : "test://seq";
      const int count = args.is_object() ? args.value("count", 100) : 100;
      // Sends the payloads 0 to count - 1 in order: a count of 3 gives 0, 1, 2. The command is
      // answered without waiting for this thread, so its reply says nothing about how many events
      // have gone out.
      std::thread([&app, event, count] {
        for (int i = 0; i < count; ++i) (void)app.emit_all(event, std::to_string(i));
      }).detach();
      request.responder->resolve("null");
      return true;
    }
    if (name == "test_channel") {
      // Messages to a channel the page opened, from another thread, in order; with a delay,
      // after the page may have gone (the failure is logged for the test to see).
      const auto args = json::parse(request.args_json, nullptr, false);
      // The typed default makes the lookup return a uint64_t; a plain 0 would make it an int and
      // cut large channel numbers.
      const uint64_t channel = args.is_object() ? args.value("channel", uint64_t{0}) : 0;
      const int count = args.is_object() ? args.value("count", 1) : 1;
      const int delay = args.is_object() ? args.value("delay_ms", 0) : 0;
      auto send = request.send_to_channel;
      auto responder = request.responder;
      std::thread([send, responder, channel, count, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        for (int i = 0; i < count; ++i) {
          // The first failed send ends the loop, so one log line stands for all the messages left.
          // The command is still answered with null afterwards.
          if (auto sent = send(channel, std::to_string(i)); !sent) {
            log_out("test: channel send failed: " + sent.error());
            break;
          }
        }
        responder->resolve("null");
      }).detach();
      return true;
    }
    // An empty `next` means that nobody else handles commands, so the command is reported as not
    // taken.
    return next ? next(app, request) : false;
  };
}

// Logs every run event with the windows that exist at that moment, so tests can tell that
// Exit came before the windows were torn down.
class RunEventWitness final : public Plugin {
 public:
  explicit RunEventWitness(AppCore& app) : app_(app) {}
  std::string_view name() const override { return "test-witness"; }
  bool handle(AppHandle&, std::string_view, InvokeRequest&) override { return false; }
  void on_run_event(AppHandle&, RunEvent event) override {
    // Indexed by the event's numeric value, so the order must match RunEvent, and an event added
    // there needs a name here.
    static const char* const kNames[] = {"ready", "exit", "exited"};
    std::string line = std::string("test: run event ") + kNames[static_cast<int>(event)] + " with windows";
    // With windows labelled a and b at exit, the line reads "test: run event exit with windows a
    // b"; with none left it ends after "windows".
    for (const auto& w : app_.windows()) line += " " + w->label();
    log_out(line);
  }

 private:
  AppCore& app_;
};

// Answers the driver's request for a web view with the existing one of the "chat" window instead
// of making a new one. Null is returned when that window is missing or has no view yet.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<AppCore*>(data);
  auto chat = app->web_window("chat");
  return chat ? chat->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* app = static_cast<AppCore*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Nimra");
  const auto& v = app->context().version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  // The info is reference counted and the session keeps a reference of its own, so ours is given
  // back right after.
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected here because each automation session is a new object and asks for its view through
  // its own signal.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), app);
}

}  // namespace

bool test_build() {
  return true;
}

std::string context_fault() {
  const char* fault = std::getenv("NIMRA_TEST_CONTEXT_FAULT");
  return fault ? fault : "";
}

// Reads the process's own command line, so it needs no argc or argv handed in. The first entry is
// the program's name and is skipped; the check for an empty list keeps the iterator from being
// moved past the end.
bool automation_requested() {
  const auto args = own_arguments();
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--automation") != args.end();
}

// The signal handler, the witness and the socket threads all keep `app` by pointer or reference,
// so it has to outlive them.
void install_test_build(AppCore& app) {
  if (app.automation()) {
    webkit_web_context_set_automation_allowed(app.web_context(), TRUE);
    g_signal_connect(app.web_context(), "automation-started", G_CALLBACK(on_automation_started), &app);
  }
  app.add_test_page("/__test/early.html", "text/html; charset=utf-8", kEarlyPage);
  app.add_test_page("/__test/early.js", "text/javascript; charset=utf-8", kEarlyScript);
  app.attach_plugin(std::make_shared<RunEventWitness>(app));
  app.wrap_invoke_handler(with_test_commands);
  // Started last: a client may send requests as soon as the socket listens, and by then the test
  // pages, the witness and the test commands are in place.
  start_control_socket(app);
}

}  // namespace nimra::fw
