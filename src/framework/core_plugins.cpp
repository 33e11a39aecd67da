/*
 * Answers two families of page commands: event subscriptions, and dragging and outlining a window.
 * A handle() returns false for a command it does not know, leaving the responder untouched, and
 * true once it has resolved or rejected the request. Arguments are parsed without exceptions and
 * checked in full before a window is touched. The window is looked up by the label in the request
 * at that moment, and each command allows for its being gone.
 */
#include "framework/core_plugins.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "framework/app_core.h"
#include "framework/bridge_protocol.h"
#include "framework/web_window.h"

namespace nimra::fw {
namespace {

using nlohmann::json;

// The argument-error text of the shell's commands, for the framework's own ones too.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(AppCore& app) : app_(app) {}
  std::string_view name() const override { return "event"; }

  bool handle(AppHandle&, std::string_view command, InvokeRequest& request) override {
    if (command != "listen" && command != "unlisten") return false;
    const std::string cmd(command);
    // A bytes payload becomes a null value and broken text a discarded one; neither is an object,
    // so the one test below catches both.
    const auto args = request.bytes_payload ? json() : json::parse(request.args_json, nullptr, false);
    if (!args.is_object()) {
      request.responder->reject(invalid_args("event", cmd, "the arguments are not a JSON object"));
      return true;
    }
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) {
      request.responder->reject(invalid_args("event", cmd, fmt::format("command {} missing required key event", cmd)));
      return true;
    }
    if (!valid_event_name(event->get<std::string>())) {
      request.responder->reject(
          invalid_args("event", cmd, "an event name may hold only letters, digits, -, /, : and _"));
      return true;
    }
    // listen brings the subscription's number as "handler", unlisten as "eventId". Only a
    // non-negative whole number is taken: -1 and 1.5 are refused. A listen with handler 7 is
    // answered with 7.
    const char* id_key = command == "listen" ? "handler" : "eventId";
    auto id = args.find(id_key);
    if (id == args.end() || !id->is_number_unsigned()) {
      request.responder->reject(
          invalid_args(id_key, cmd, fmt::format("command {} missing required key {}", cmd, id_key)));
      return true;
    }
    // Only what is accepted here reaches the page: the calling window is given the events of
    // this name from now on, and its bridge runs a handler only once this answer has come.
    const uint64_t subscription = id->get<uint64_t>();
    // A window that is gone is no error here: the request is still resolved, unlike the window
    // commands, which reject it.
    if (auto window = app_.web_window(request.window_label)) {
      if (command == "listen") {
        window->accept_subscription(subscription, event->get<std::string>());
      } else {
        window->end_subscription(subscription);
      }
    }
    request.responder->resolve(command == "listen" ? std::to_string(subscription) : "null");
    return true;
  }

 private:
  AppCore& app_;
};

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(AppCore& app) : app_(app) {}
  std::string_view name() const override { return "window"; }

  bool handle(AppHandle&, std::string_view command, InvokeRequest& request) override {
    if (command == "set_outline_parts") {
      set_outline_parts(request);
      return true;
    }
    if (command != "start_dragging") return false;
    auto window = app_.web_window(request.window_label);
    if (!window) {
      request.responder->reject("could not start dragging: the window is gone");
      return true;
    }
    if (auto ok = window->start_dragging(); !ok) {
      request.responder->reject("could not start dragging: " + ok.error());
    } else {
      request.responder->resolve("null");
    }
    return true;
  }

 private:
  // {"parts": [{"x", "y", "width", "height", "radius"}, ...]}: what the calling window's page
  // draws beyond its outline, in logical pixels.
  void set_outline_parts(InvokeRequest& request) {
    static constexpr const char* kCmd = "set_outline_parts";
    // A few badges at most; and no number that would not fit a pixel coordinate.
    constexpr size_t kMaxParts = 8;
    // 65536, itself still allowed.
    constexpr double kMaxCoordinate = 1 << 16;
    const auto args = request.bytes_payload ? json() : json::parse(request.args_json, nullptr, false);
    // For anything but an object, end() only gives the iterator a value; the test below checks
    // is_object() first and so never compares it.
    auto parts = args.is_object() ? args.find("parts") : args.end();
    if (!args.is_object() || parts == args.end()) {
      request.responder->reject(invalid_args("parts", kCmd, "command set_outline_parts missing required key parts"));
      return;
    }
    if (!parts->is_array() || parts->size() > kMaxParts) {
      request.responder->reject(invalid_args("parts", kCmd, fmt::format("a list of at most {} parts", kMaxParts)));
      return;
    }
    std::vector<WebWindow::OutlinePart> read;
    for (const auto& part : *parts) {
      // `field` and `names` share their index, and the values are handed on by position below, so
      // a change of order must be made in all places.
      double field[5] = {};
      const char* names[5] = {"x", "y", "width", "height", "radius"};
      for (int i = 0; i < 5; ++i) {
        auto value = part.is_object() ? part.find(names[i]) : part.end();
        // The comparisons are negated so that a NaN would fail them too. One bad number rejects
        // the whole list, so the window is never given part of an outline. An empty list passes
        // and is handed on as it is.
        if (!part.is_object() || value == part.end() || !value->is_number() || !(value->get<double>() >= 0) ||
            !(value->get<double>() <= kMaxCoordinate)) {
          request.responder->reject(
              invalid_args("parts", kCmd,
                           fmt::format("each part needs x, y, width, height and radius from 0 to {}", kMaxCoordinate)));
          return;
        }
        field[i] = value->get<double>();
      }
      read.push_back({field[0], field[1], field[2], field[3], field[4]});
    }
    auto window = app_.web_window(request.window_label);
    if (!window) {
      request.responder->reject("could not set the outline: the window is gone");
      return;
    }
    if (auto ok = window->set_outline_parts(std::move(read)); !ok) {
      request.responder->reject("could not set the outline: " + ok.error());
    } else {
      request.responder->resolve("null");
    }
  }

  AppCore& app_;
};

}  // namespace

// The plugin keeps a reference to `app`, not a copy, so `app` must outlive it; the same holds for
// the window plugin.
std::unique_ptr<Plugin> make_event_plugin(AppCore& app) {
  return std::make_unique<EventPlugin>(app);
}
std::unique_ptr<Plugin> make_window_plugin(AppCore& app) {
  return std::make_unique<WindowPlugin>(app);
}

}  // namespace nimra::fw
