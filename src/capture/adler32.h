#pragma once

// Adler-32 as zlib defines it, with AVX2 where the processor has it: the PNG writer checksums
// every filtered byte of a screen, and zlib's own loop is a tenth of the encoding time.

#include <cstddef>
#include <cstdint>

namespace nimra::capture {

// Continues `adler` (1 for an empty stream) over `size` bytes, like zlib's adler32().
uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace nimra::capture
