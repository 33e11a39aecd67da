#include "capture/adler32.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>

namespace nimra::capture {
namespace {

constexpr uint32_t kBase = 65521;
// Blocks of 32 bytes between reductions, small enough that no 32-bit lane can overflow.
constexpr size_t kBlocksPerRound = 5552 / 32;

__attribute__((target("avx2"))) uint64_t sum_lanes(__m256i v) {
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i t = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128i u = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(u));
}

__attribute__((target("avx2"))) uint32_t adler32_avx2(uint32_t adler, const uint8_t* p, size_t n) {
  uint64_t s1 = adler & 0xffff, s2 = adler >> 16;
  // Byte i of a block counts 32 - i times into s2 (it is added to s1 before 32 - i sums).
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                           13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (n >= 32) {
    const size_t blocks = std::min(n / 32, kBlocksPerRound);
    __m256i bytes = zero;     // running byte sums (in the low halves of four 64-bit lanes)
    __m256i earlier = zero;   // sum over blocks of `bytes` before each block
    __m256i weighted = zero;  // sum over blocks of the weighted bytes
    for (size_t b = 0; b < blocks; ++b) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b * 32));
      earlier = _mm256_add_epi32(earlier, bytes);
      bytes = _mm256_add_epi32(bytes, _mm256_sad_epu8(d, zero));
      weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(d, weights), ones));
    }
    s2 += s1 * 32 * blocks + 32 * sum_lanes(earlier) + sum_lanes(weighted);
    s1 += sum_lanes(bytes);
    s1 %= kBase;
    s2 %= kBase;
    p += blocks * 32;
    n -= blocks * 32;
  }
  for (size_t i = 0; i < n; ++i) {
    s1 += p[i];
    s2 += s1;
  }
  s1 %= kBase;
  s2 %= kBase;
  return static_cast<uint32_t>((s2 << 16) | s1);
}

}  // namespace

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t size) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return adler32_avx2(adler, data, size);
  return static_cast<uint32_t>(adler32_z(adler, data, size));
}

}  // namespace nimra::capture
