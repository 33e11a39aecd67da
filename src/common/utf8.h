#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimra {

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// The length of the UTF-8 sequence at `at` (which must be inside `text`) and its code point,
// surrogates included; 0 for a byte that starts no well-formed sequence (overlong, truncated,
// past U+10FFFF).
size_t utf8_sequence_at(std::string_view text, size_t at, uint32_t& cp);

// Appends `cp` in UTF-8. Surrogates take the three-byte form like any other code point below
// U+10000, so a reader can carry a lone one on and let valid_utf8 refuse it later.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace nimra
