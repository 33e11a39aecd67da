#pragma once

// The events the shell broadcasts to every window. Payloads are compact JSON; a failed
// broadcast is returned for callers that care and otherwise ignored.

#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/app.h"
#include "framework/bridge_protocol.h"

namespace nimra::events {

inline constexpr std::string_view kHotkey = "nimra://hotkey";           // "panel" | "capture" | ...
inline constexpr std::string_view kVoice = "nimra://voice";             // "start" | "stop"
inline constexpr std::string_view kRoute = "nimra://route";             // a dashboard route
inline constexpr std::string_view kDotEnabled = "nimra://dot-enabled";  // true | false
inline constexpr std::string_view kSelection = "nimra://selection";     // SelectionPayload
inline constexpr std::string_view kLook = "nimra://look";               // SelectionPayload
// The overlay has gone, with a selection or without: every window's wait for one ends.
inline constexpr std::string_view kSelectionEnded = "nimra://selection-ended";  // null

// Letters, digits, "-", "/", ":" and "_" only: the framework's own check, which every broadcast
// passes through as well.
using fw::valid_event_name;

// Broadcasts a JSON string payload (escaped here).
Result<void> emit_string(fw::AppHandle& app, std::string_view event, std::string_view value);
// Broadcasts JSON true or false.
Result<void> emit_bool(fw::AppHandle& app, std::string_view event, bool value);
// Broadcasts a payload that is already compact JSON text.
Result<void> emit_json(fw::AppHandle& app, std::string_view event, std::string json);
// A hotkey press (kHotkey with the action's name), done once: by the pages subscribed to it
// when it is sent, or, when none is yet, by the first page to subscribe. `shell_acted`: the
// shell has done what the press asks itself (shown the dashboard or the panel, started the
// look), so a page that subscribes later has nothing left to do for it and it is not kept:
// done again then, it would bring back a window the user has closed meanwhile.
Result<void> emit_hotkey(fw::AppHandle& app, std::string_view action, bool shell_acted);

}  // namespace nimra::events
