#pragma once

// The small fixed texts and rules of the page bridge, kept apart from GTK so they are tested
// on their own.

#include <string>
#include <string_view>

namespace nimra::fw {

// Event names: letters, digits, "-", "/", ":" and "_" only, at least one.
bool valid_event_name(std::string_view name);

// The answer to a name that neither the framework nor the shell's command handler takes.
std::string not_found_text(std::string_view command);

// An answer on its way to the page: "o" and the JSON value, or "e" and the error text.
std::string encode_success(std::string_view json);
std::string encode_failure(std::string_view message);

// Compares two keys in time that does not depend on where they first differ.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace nimra::fw
