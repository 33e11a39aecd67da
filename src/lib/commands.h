#pragma once

// The shell's command dispatcher: the table of the 25 commands that every window may invoke.
// A command reads its arguments with the readers below, calls one body and answers once.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/strict_json.h"
#include "framework/app.h"

namespace nimra::lib {

// The framework's command handler. True when the name is one of the 25: the request has been
// answered, or (capture_active_window) will be answered from the capture pool. False for any
// other name, leaving the request unanswered for the framework's "Command {} not found".
// Every body but capture_active_window runs to completion on the calling (main) thread.
bool handle_invoke(fw::AppHandle& app, fw::InvokeRequest& request);

// The 25 names in table order.
std::span<const std::string_view> command_names();

// The arguments of one request, parsed at most once. Each reader answers the value or the
// whole argument error "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
 public:
  explicit CommandArgs(const fw::InvokeRequest& request) : request_(request) {}

  Result<bool> boolean(std::string_view key);
  Result<std::string> text(std::string_view key);
  // Missing or null is none.
  Result<std::optional<std::string>> optional_text(std::string_view key);
  Result<std::optional<bool>> optional_boolean(std::string_view key);
  // A required record read by `reader` (read_region, read_selection_payload, ...).
  template <typename Reader>
  auto record(std::string_view key, Reader reader) -> decltype(reader(std::declval<const json::Value&>())) {
    auto found = lookup(key, true);
    if (!found) return error(found.error());
    auto read = reader(**found);
    if (!read) return error(invalid(key, read.error()));
    return read;
  }

 private:
  // The member named `key`, or nullptr when it is absent and not required.
  Result<const json::Value*> lookup(std::string_view key, bool required);
  std::string invalid(std::string_view key, std::string_view reason) const;

  const fw::InvokeRequest& request_;
  std::optional<Result<json::Value>> parsed_;
};

}  // namespace nimra::lib
