#pragma once

// Which windows may call which framework commands ("plugin:<family>|<command>"). The table is
// compiled in (config/permissions.json) and read once when the context is created; the shell's
// own commands are not in it and every window may call them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nimra::fw {

// Where the calling page came from: our own compiled-in assets, or anything else.
enum class PageOrigin { Local, Remote };

struct Grant {
  bool local = true;                  // granted to pages of our own assets only
  std::vector<std::string> windows;   // window-label patterns
  std::vector<std::string> webviews;  // web-view-label patterns (none: the windows decide)
};

class PermissionTable {
 public:
  // Reads {"grants": [{"command": ..., "grants": [{"local", "windows", "webviews"}]}]}. The
  // commands must be framework command identifiers in strictly ascending order, and every
  // label pattern must parse.
  static Result<PermissionTable> parse(std::string_view json);

  // True when an entry for `command` has a grant matching the calling window's label and the
  // page's origin.
  bool allows(std::string_view command, std::string_view window_label, PageOrigin origin) const;

  size_t size() const { return entries_.size(); }
  std::vector<std::string> commands() const;
  const std::vector<Grant>* grants(std::string_view command) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> entries_;
};

// Label patterns are labels with optional "*" (any run of characters) and "?" (one character).
Result<void> check_label_pattern(std::string_view pattern);
bool label_matches(std::string_view pattern, std::string_view label);

// "plugin:<family>|<command>" split into its two names; false for anything else.
bool split_framework_command(std::string_view name, std::string_view& family, std::string_view& command);

// The error a page sees for a refused framework command.
std::string refusal_text(std::string_view command, std::string_view window_label, PageOrigin origin);

}  // namespace nimra::fw
