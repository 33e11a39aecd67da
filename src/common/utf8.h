#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimra {

// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

// Appends `cp` in UTF-8. Surrogates take the three-byte form like any other code point below
// U+10000, so a reader can carry a lone one on and let valid_utf8 refuse it later.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace nimra
