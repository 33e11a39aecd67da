#include "lib/shell_events.h"

#include <nlohmann/json.hpp>

namespace nimra::events {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> emit_json(fw::AppHandle& app, std::string_view event, std::string json) {
  if (!valid_event_name(event)) return error("invalid event name " + std::string(event));
  return app.emit_all(event, std::move(json));
}

Result<void> emit_string(fw::AppHandle& app, std::string_view event, std::string_view value) {
  // Texts come from the shell's own tables or from a page; dump() escapes either, and
  // replaces invalid UTF-8 instead of throwing.
  return emit_json(app, event, nlohmann::json(std::string(value)).dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace));
}

Result<void> emit_bool(fw::AppHandle& app, std::string_view event, bool value) {
  return emit_json(app, event, value ? "true" : "false");
}

}  // namespace nimra::events
