#pragma once

// nimra-state.json: whether the always-on dot is on and where it was last placed. Nothing is
// kept in memory; every read takes the whole file and every change rewrites it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/strict_json.h"
#include "framework/app.h"

namespace nimra::state {

struct DotPosition {
  int32_t x = 0;
  int32_t y = 0;
  uint64_t monitor = 0;
  double scale = 0.0;
  bool operator==(const DotPosition&) const = default;
};

struct NimraState {
  std::optional<DotPosition> dot_position;
  bool dot_enabled = false;
  bool operator==(const NimraState&) const = default;
};

// $XDG_CONFIG_HOME (default ~/.config) / <identifier> / nimra-state.json; "./nimra-state.json"
// when no folder can be determined.
std::filesystem::path state_file_path(fw::AppHandle& app);

// Never fails: a missing, unreadable or malformed file gives the default state.
NimraState load_state(fw::AppHandle& app);

// Writes the whole record; errors are "could not create config dir: {}",
// "could not serialise state: {}" or "could not write state: {}".
Result<void> save_state(fw::AppHandle& app, const NimraState& state);

// Reads the state, lets `change` edit it and writes it back, as one step: the dot's place is
// saved from a thread of its own, so read-modify-writes are serialised here and one never
// overwrites another's field with what it read before. Errors as save_state.
Result<void> update_state(fw::AppHandle& app, const std::function<void(NimraState&)>& change);
// The same on a given file (state_file_path's answer), for a thread that must not reach back
// into the application.
Result<void> update_state_at(const std::filesystem::path& path, const std::function<void(NimraState&)>& change);

// Stores a new position, keeping dot_enabled as read.
Result<void> persist_dot_position(fw::AppHandle& app, const DotPosition& position);

// The pure halves, for tests: the strict reader (nullopt when unreadable) and the exact bytes.
std::optional<NimraState> parse_state(std::string_view bytes);
std::string format_state(const NimraState& state);

// A DotPosition from an object {"x", "y", "monitor"?, "scale"?} (other keys skipped, a repeated
// key refused) or an array [x, y, monitor?, scale?]. Shared with the save_dot_position command,
// whose argument error carries the text.
Result<DotPosition> read_dot_position(const json::Value& value);

// A larger file is not ours to hold in memory; it reads as the default state.
inline constexpr size_t kMaxStateFileBytes = size_t{1} << 20;

}  // namespace nimra::state
