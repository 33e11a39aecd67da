#include "lib/commands.h"

#include <array>
#include <exception>

#include <fmt/format.h>

#include "capture/active_window.h"
#include "capture/overlay_window.h"
#include "capture/record_writers.h"
#include "capture/region_capture.h"
#include "capture/still_request.h"
#include "lib/core_bodies.h"
#include "lib/record_readers.h"
#include "state/state_file.h"
#include "windows/dashboard_window.h"
#include "windows/placement.h"

namespace nimra::lib {
namespace {

using fw::AppHandle;
using fw::InvokeRequest;

void answer_null(InvokeRequest& request) {
  request.responder->resolve("null");
}
void answer_bool(InvokeRequest& request, bool value) {
  request.responder->resolve(value ? "true" : "false");
}
void answer_error(InvokeRequest& request, const std::string& message) {
  request.responder->reject(message);
}
template <typename T>
void answer(InvokeRequest& request, const Result<T>& result) {
  if (!result) return answer_error(request, result.error());
  if constexpr (std::is_same_v<T, std::string>) {
    request.responder->resolve(*result);
  } else {
    answer_bool(request, *result);
  }
}

// A region capture where the screen's pixels come from the desktop later (a Wayland session):
// cut from the overlay's picture when it shows one, else from a picture asked for now, or
// from the one already on its way, and answered when it comes. Elsewhere answered at once.
void capture_region_later(AppHandle& app, const capture::Region& region, std::shared_ptr<fw::Responder> responder) {
  auto still = capture::overlay_still_picture(app);
  if (!still) return responder->reject(still.error());
  if (*still || !app.state<capture::AsyncPicture>()) {
    const auto answered = capture_region_answer(app, region);
    if (!answered) return responder->reject(answered.error());
    return responder->resolve(*answered);
  }
  capture::take_overlay_picture(app, [region, responder](Result<std::shared_ptr<capture::StillScreen>> still) {
    if (!still) return responder->reject(still.error());
    auto answered = capture::respond_capture_region(capture::capture_region_png(**still, region), region);
    if (!answered) return responder->reject(answered.error());
    responder->resolve(*answered);
  });
}

using Body = void (*)(AppHandle&, InvokeRequest&, CommandArgs&);

struct Command {
  std::string_view name;
  Body run;
};

// The table, in the order the web application's contract lists it. Every body reads its
// arguments in the listed order and stops at the first that cannot be read.
constexpr std::array<Command, 26> kCommands{{
    {"open_chat",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       open_chat(app);
       answer_null(req);
     }},
    {"open_panel",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       windows::open_quick_panel(app);
       answer_null(req);
     }},
    {"hide_panel",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       hide_panel(app);
       answer_null(req);
     }},
    {"toggle_panel",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       toggle_panel(app);
       answer_null(req);
     }},
    {"open_dashboard",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto route = args.optional_text("route");
       if (!route) return answer_error(req, route.error());
       windows::open_dashboard_window(app, std::move(*route));
       answer_null(req);
     }},
    {"open_overlay",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       // A page answering a press of the capture hotkey says so: the overlay of that press may
       // have come and gone before the page got to it.
       auto for_press = args.optional_boolean("hotkey");
       if (!for_press) return answer_error(req, for_press.error());
       if (for_press->value_or(false) && capture::press_selection_ended(app)) {
         return req.responder->resolve(R"("ended")");
       }
       // Answered when the overlay is open: where its picture comes from the desktop, that is
       // later, and the calls made meanwhile (every page's, on the capture hotkey) join it.
       capture::open_selection_overlay(
           app, [&app, label = req.window_label, responder = req.responder](Result<void> opened) {
             if (!opened) return responder->reject(opened.error());
             capture::note_overlay_asked(app, label);
             responder->resolve("null");
           });
     }},
    {"close_overlay",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       capture::close_overlay_asked_by(app, req.window_label);
       answer_null(req);
     }},
    {"finish_selection",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto payload = args.record("payload", read_selection_payload);
       if (!payload) return answer_error(req, payload.error());
       finish_selection(app, *payload);
       answer_null(req);
     }},
    {"cancel_selection",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       close_overlay_window(app);
       answer_null(req);
     }},
    {"overlay_backdrop",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       answer(req, overlay_backdrop_answer(app, req.window_label));
       // The overlay's page asks for its backdrop as it starts to listen: what the user did
       // in its window before follows the answer.
       if (req.window_label == "overlay") capture::overlay_page_listens(app);
     }},
    {"overlay_hint",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       // The overlay's page draws its own hint from now on; with an area, it asks for its
       // hint as drawn there to be pictured and kept for the next overlays.
       if (req.window_label != "overlay") return answer_null(req);
       auto key = args.optional_text("key");
       if (!key) return answer_error(req, key.error());
       std::optional<capture::OverlayHintPicture> picture;
       if (*key) {
         auto area = args.record("area", read_region);
         if (!area) return answer_error(req, area.error());
         picture = capture::OverlayHintPicture{area->x, area->y, area->width, area->height, std::move(**key)};
       }
       capture::picture_overlay_hint(app, std::move(picture), [responder = req.responder](Result<void> done) {
         if (!done) return responder->reject(done.error());
         responder->resolve("null");
       });
     }},
    {"capture_region",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto region = args.record("region", read_region);
       if (!region) return answer_error(req, region.error());
       capture_region_later(app, *region, req.responder);
     }},
    {"capture_active_window",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       // The one command that must not hold the main thread: the capture pool answers.
       capture::capture_active_window_command(app, req.responder);
     }},
    {"list_monitors", [](AppHandle& app, InvokeRequest& req, CommandArgs&) { answer(req, list_monitors_answer(app)); }},
    {"notify_user",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto title = args.text("title");
       if (!title) return answer_error(req, title.error());
       auto body = args.text("body");
       if (!body) return answer_error(req, body.error());
       // Answered when the notification service has replied; the main loop runs on meanwhile.
       show_notification(app, *title, *body, [responder = req.responder](Result<void> shown) {
         if (!shown) return responder->reject(shown.error());
         responder->resolve("null");
       });
     }},
    {"set_autostart",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto enabled = args.boolean("enabled");
       if (!enabled) return answer_error(req, enabled.error());
       answer(req, change_autostart(app, *enabled));
     }},
    {"autostart_enabled",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) { answer_bool(req, query_autostart(app)); }},
    {"dot_enabled", [](AppHandle& app, InvokeRequest& req, CommandArgs&) { answer_bool(req, dot_enabled(app)); }},
    {"set_dot_enabled",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto enabled = args.boolean("enabled");
       if (!enabled) return answer_error(req, enabled.error());
       set_dot_enabled(app, *enabled);
       answer_bool(req, *enabled);
     }},
    {"load_dot_position",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) { req.responder->resolve(load_dot_position_answer(app)); }},
    {"save_dot_position",
     [](AppHandle& app, InvokeRequest& req, CommandArgs& args) {
       auto position = args.record("position", state::read_dot_position);
       if (!position) return answer_error(req, position.error());
       save_dot_position(app, *position);
       answer_null(req);
     }},
    {"nimra_focused",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) { answer_bool(req, any_window_focused(app)); }},
    {"quit_nimra",
     [](AppHandle& app, InvokeRequest& req, CommandArgs&) {
       // The exit takes effect when the event loop gets to it, so the answer still goes out;
       // the page may be gone before it arrives.
       quit_app(app);
       answer_null(req);
     }},
    {"voice_state", [](AppHandle&, InvokeRequest& req, CommandArgs&) { answer_bool(req, voice_state()); }},
    {"voice_done",
     [](AppHandle&, InvokeRequest& req, CommandArgs&) {
       finish_voice();
       answer_null(req);
     }},
    {"app_status", [](AppHandle& app, InvokeRequest& req, CommandArgs&) { answer(req, app_status_report(app)); }},
}};

constexpr std::array<std::string_view, 26> kNames = [] {
  std::array<std::string_view, 26> names{};
  for (size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

constexpr size_t kShortest = [] {
  size_t n = SIZE_MAX;
  for (const auto& c : kCommands) n = std::min(n, c.name.size());
  return n;
}();
constexpr size_t kLongest = [] {
  size_t n = 0;
  for (const auto& c : kCommands) n = std::max(n, c.name.size());
  return n;
}();

const Command* find_command(std::string_view name) {
  if (name.size() < kShortest || name.size() > kLongest) return nullptr;
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

std::span<const std::string_view> command_names() {
  return kNames;
}

bool handle_invoke(AppHandle& app, InvokeRequest& request) {
  const Command* command = find_command(request.command);
  if (command == nullptr) return false;
  CommandArgs args(request);
  try {
    command->run(app, request, args);
  } catch (const std::exception& e) {
    // Nothing may cross the command boundary; the responder ignores this if the body
    // answered before it threw.
    request.responder->reject(fmt::format("could not run {}: {}", command->name, e.what()));
  } catch (...) {
    request.responder->reject(fmt::format("could not run {}: unknown failure", command->name));
  }
  return true;
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, request_.command, reason);
}

Result<const json::Value*> CommandArgs::lookup(std::string_view key, bool required) {
  if (request_.bytes_payload) {
    return error(
        invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 request_.command, key)));
  }
  if (!parsed_) parsed_.emplace(json::parse(request_.args_json));
  if (!parsed_->ok()) return error(invalid(key, parsed_->error()));
  const json::Value& object = parsed_->value();
  const json::Value* found = nullptr;
  if (object.kind == json::Value::Kind::Object) {
    // As in any JSON map, the last of repeated keys is the one that counts.
    for (const auto& [name, value] : object.members) {
      if (name == key) found = &value;
    }
  }
  if (found == nullptr && required) {
    return error(invalid(key, fmt::format("command {} missing required key {}", request_.command, key)));
  }
  return found;
}

Result<bool> CommandArgs::boolean(std::string_view key) {
  auto found = lookup(key, true);
  if (!found) return error(found.error());
  auto value = json::read_bool(**found);
  if (!value) return error(invalid(key, value.error()));
  return value;
}

Result<std::string> CommandArgs::text(std::string_view key) {
  auto found = lookup(key, true);
  if (!found) return error(found.error());
  auto value = json::read_string(**found);
  if (!value) return error(invalid(key, value.error()));
  return value;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) {
  auto found = lookup(key, false);
  if (!found) return error(found.error());
  if (*found == nullptr || (*found)->kind == json::Value::Kind::Null) return std::optional<std::string>{};
  auto value = json::read_string(**found);
  if (!value) return error(invalid(key, value.error()));
  return std::optional<std::string>(std::move(*value));
}

Result<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) {
  auto found = lookup(key, false);
  if (!found) return error(found.error());
  if (*found == nullptr || (*found)->kind == json::Value::Kind::Null) return std::optional<bool>{};
  auto value = json::read_bool(**found);
  if (!value) return error(invalid(key, value.error()));
  return std::optional<bool>(*value);
}

}  // namespace nimra::lib
