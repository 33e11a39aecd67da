#pragma once

// Standard base64 (RFC 4648: A-Z a-z 0-9 + /, "=" padding, no line breaks), the form in which
// every captured image reaches the pages.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace nimra::capture {

// Appends the base64 text of `bytes` to `out`, growing it once.
void append_base64(std::string& out, std::span<const uint8_t> bytes);

inline std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

inline size_t base64_length(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

}  // namespace nimra::capture
