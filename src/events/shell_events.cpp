#include "events/shell_events.h"

#include <nlohmann/json.hpp>

namespace nimra::events {

Result<void> emit_json(fw::AppHandle& app, std::string_view event, std::string json) {
  if (!valid_event_name(event)) return error("invalid event name " + std::string(event));
  // A press is done once; the rest is state a page needs even when it loads later.
  if (event == kHotkey) return app.emit_act(event, std::move(json));
  return app.emit_all(event, std::move(json));
}

namespace {

std::string json_string(std::string_view value) {
  // Texts come from the shell's own tables or from a page; dump() escapes either, and
  // replaces invalid UTF-8 instead of throwing.
  return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<void> emit_string(fw::AppHandle& app, std::string_view event, std::string_view value) {
  return emit_json(app, event, json_string(value));
}

Result<void> emit_hotkey(fw::AppHandle& app, std::string_view action, bool shell_acted) {
  return app.emit_act(kHotkey, json_string(action), /*keep_unheard=*/!shell_acted);
}

Result<void> emit_bool(fw::AppHandle& app, std::string_view event, bool value) {
  return emit_json(app, event, value ? "true" : "false");
}

}  // namespace nimra::events
