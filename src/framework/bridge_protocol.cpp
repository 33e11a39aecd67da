#include "framework/bridge_protocol.h"

#include <fmt/format.h>

namespace nimra::fw {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

std::string encode_success(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  out.push_back('o');
  out.append(json);
  return out;
}

std::string encode_failure(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 1);
  out.push_back('e');
  out.append(message);
  return out;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace nimra::fw
