/*
 * Decides whether a page in a given window may call a framework command. parse turns the JSON
 * table into a map from command to grants and gives up at the first fault, so a partly read table
 * is never returned. allows then looks the command up and matches the window's label against each
 * local grant's patterns; a command without an entry is refused. The same splitting and pattern
 * checks that guard parsing are also callable on their own.
 */
#include "framework/permissions.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace nimra::fw {
namespace {

// The wildcards are left out here; check_label_pattern admits them separately.
bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '/' || c == ':';
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A missing key gives an empty list, not an error, and an empty list matches no label. `at` is the
// text that errors start with; parse passes the command.
Result<std::vector<std::string>> read_patterns(const nlohmann::json& grant, const char* key, const std::string& at) {
  std::vector<std::string> out;
  auto it = grant.find(key);
  if (it == grant.end()) return out;
  if (!it->is_array()) return error(fmt::format("{}: \"{}\" must be a list", at, key));
  for (const auto& item : *it) {
    if (!item.is_string()) return error(fmt::format("{}: \"{}\" holds a value that is not text", at, key));
    auto pattern = item.get<std::string>();
    if (auto ok = check_label_pattern(pattern); !ok) return error(at + ": " + ok.error());
    out.push_back(std::move(pattern));
  }
  return out;
}

}  // namespace

Result<void> check_label_pattern(std::string_view pattern) {
  if (pattern.empty()) return error("empty window pattern");
  for (char c : pattern) {
    if (!label_char(c) && c != '*' && c != '?') {
      return error(fmt::format("window pattern \"{}\" has the character '{}'", pattern, c));
    }
  }
  return {};
}

// With "a*c" and "abcc", the star first stands for nothing, then grows to "b" and to "bc", after
// which the last "c" ends both strings and the match holds.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: enough for "*" and "?".
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p, ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts as an empty run. A later star replaces an earlier one as the backtrack
      // point, since widening the earlier one could not find a match the later one misses.
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes in one more character, and the rest of the pattern is
      // tried again from there.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The label is used up, so only trailing stars, which can match nothing, may remain: "main-*"
  // matches "main-", but "main-?" does not.
  return p == pattern.size();
}

// Both results are views into `name`, so they live no longer than its text, and they stay
// untouched on false. The split is at the first bar: "plugin:a|b|c" gives "a" and "b|c".
bool split_framework_command(std::string_view name, std::string_view& family, std::string_view& command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return false;
  const auto rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  family = rest.substr(0, bar);
  command = rest.substr(bar + 1);
  return true;
}

Result<PermissionTable> PermissionTable::parse(std::string_view json) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which is tested
  // next.
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return error("the permission table is not a JSON object");
  auto list = doc.find("grants");
  if (list == doc.end() || !list->is_array()) return error("the permission table has no \"grants\" list");
  PermissionTable table;
  std::string previous;
  for (const auto& entry : *list) {
    if (!entry.is_object() || !entry.contains("command") || !entry["command"].is_string()) {
      return error("a permission entry has no command");
    }
    const auto command = entry["command"].get<std::string>();
    std::string_view family, name;
    if (!split_framework_command(command, family, name)) {
      return error(fmt::format("\"{}\" is not a framework command", command));
    }
    // A second bar ends up in the command part and is refused here, as are capitals.
    for (char c : std::string(family) + std::string(name)) {
      if (!name_char(c)) return error(fmt::format("\"{}\" is not a framework command", command));
    }
    // Comparing with <= refuses duplicates as well as disorder, so the emplace below always
    // inserts. `previous` is empty only before the first entry.
    if (!previous.empty() && command <= previous) {
      return error(fmt::format("\"{}\" is out of order or repeated in the permission table", command));
    }
    previous = command;
    auto grants = entry.find("grants");
    if (grants == entry.end() || !grants->is_array() || grants->empty()) {
      return error(fmt::format("{}: no grants", command));
    }
    std::vector<Grant> parsed;
    for (const auto& g : *grants) {
      if (!g.is_object()) return error(fmt::format("{}: a grant is not an object", command));
      Grant grant;
      // Without the key, the grant keeps its default of local pages only.
      if (auto local = g.find("local"); local != g.end()) {
        if (!local->is_boolean()) return error(fmt::format("{}: \"local\" must be true or false", command));
        grant.local = local->get<bool>();
      }
      auto windows = read_patterns(g, "windows", command);
      if (!windows) return error(windows.error());
      auto webviews = read_patterns(g, "webviews", command);
      if (!webviews) return error(webviews.error());
      grant.windows = std::move(*windows);
      grant.webviews = std::move(*webviews);
      parsed.push_back(std::move(grant));
    }
    table.entries_.emplace(command, std::move(parsed));
  }
  return table;
}

// One matching grant is enough, and within it one pattern from either list. A grant with both
// lists empty allows nothing.
bool PermissionTable::allows(std::string_view command, std::string_view window_label, PageOrigin origin) const {
  auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  for (const auto& grant : it->second) {
    // Only pages of our own assets are ever granted anything; a remote grant is not in the
    // table and is not honoured either.
    if (!grant.local || origin != PageOrigin::Local) continue;
    for (const auto& pattern : grant.windows) {
      if (label_matches(pattern, window_label)) return true;
    }
    // Our web views carry their window's label, so a web-view pattern is checked against it too.
    for (const auto& pattern : grant.webviews) {
      if (label_matches(pattern, window_label)) return true;
    }
  }
  return false;
}

std::vector<std::string> PermissionTable::commands() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [command, _] : entries_) out.push_back(command);
  return out;
}

// The pointer leads into the table itself, so it must not outlive it; null means the command has
// no entry.
const std::vector<Grant>* PermissionTable::grants(std::string_view command) const {
  auto it = entries_.find(command);
  return it == entries_.end() ? nullptr : &it->second;
}

// Only words the refusal and decides nothing. The origin comes first, so a remote page is told
// that reason whatever its window.
std::string refusal_text(std::string_view command, std::string_view window_label, PageOrigin origin) {
  if (origin != PageOrigin::Local) return fmt::format("{} not allowed from a remote page", command);
  return fmt::format("{} not allowed on window \"{}\"", command, window_label);
}

}  // namespace nimra::fw
