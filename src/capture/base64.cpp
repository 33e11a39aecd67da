/*
 * Turns bytes into base64 text through a table built at compile time: each 3-byte group is split
 * into two 12-bit halves, and each half fetches two characters at once. A remainder of one or two
 * bytes goes through the plain alphabet and is padded.
 */
#include "capture/base64.h"

#include <array>

namespace nimra::capture {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: a 3-byte group becomes two look-ups.
struct PairTable {
  std::array<char, 4096 * 2> chars{};
  constexpr PairTable() {
    for (int v = 0; v < 4096; ++v) {
      chars[v * 2] = kAlphabet[v >> 6];
      chars[v * 2 + 1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

void append_base64(std::string& out, std::span<const uint8_t> bytes) {
  const size_t start = out.size();
  // Sized for the whole text, padding included, because the code below writes through a raw
  // pointer and never checks for room.
  out.resize(start + base64_length(bytes.size()));
  char* dst = out.data() + start;
  const uint8_t* src = bytes.data();
  const char* pairs = kPairs.chars.data();
  size_t left = bytes.size();
  while (left >= 3) {
    const uint32_t group = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | src[2];
    const char* hi = pairs + (group >> 12) * 2;
    const char* lo = pairs + (group & 0xfff) * 2;
    dst[0] = hi[0];
    dst[1] = hi[1];
    dst[2] = lo[0];
    dst[3] = lo[1];
    src += 3;
    dst += 4;
    left -= 3;
  }
  // The one byte 0x4D gives "TQ==", the two bytes 0x4D 0x61 give "TWE=".
  if (left > 0) {
    const uint32_t group = (uint32_t{src[0]} << 16) | (left == 2 ? uint32_t{src[1]} << 8 : 0);
    dst[0] = kAlphabet[group >> 18];
    dst[1] = kAlphabet[(group >> 12) & 63];
    dst[2] = left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

}  // namespace nimra::capture
