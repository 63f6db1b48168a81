#pragma once

// Blocks of bytes compared at once by the page scanners: 32 with AVX2 (when
// the build targets it), 16 with SSE2 (every x86-64), else none and the
// scanners go byte by byte. A mask has one bit per byte of its block.

#include <cstddef>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#define CALMPAGE_BYTE_BLOCKS 1

namespace byte_blocks {
using block = __m256i;
constexpr std::size_t width = 32;
inline block load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const block*>(p)); }
inline block splat(char c) { return _mm256_set1_epi8(c); }
inline block equal(block a, block b) { return _mm256_cmpeq_epi8(a, b); }
inline block both(block a, block b) { return _mm256_and_si256(a, b); }
inline block either(block a, block b) { return _mm256_or_si256(a, b); }
inline block none() { return _mm256_setzero_si256(); }
inline std::uint32_t mask(block a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
}  // namespace byte_blocks

#elif defined(__SSE2__)
#include <emmintrin.h>
#define CALMPAGE_BYTE_BLOCKS 1

namespace byte_blocks {
using block = __m128i;
constexpr std::size_t width = 16;
inline block load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const block*>(p)); }
inline block splat(char c) { return _mm_set1_epi8(c); }
inline block equal(block a, block b) { return _mm_cmpeq_epi8(a, b); }
inline block both(block a, block b) { return _mm_and_si128(a, b); }
inline block either(block a, block b) { return _mm_or_si128(a, b); }
inline block none() { return _mm_setzero_si128(); }
inline std::uint32_t mask(block a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
}  // namespace byte_blocks

#endif

#if defined(CALMPAGE_BYTE_BLOCKS)
namespace byte_blocks {
/// Bytes equal to `lower`, or to its capital when `lower` is a lower-case letter.
inline block equal_any_case(block a, char lower) {
  if (lower < 'a' || lower > 'z') return equal(a, splat(lower));
  return equal(either(a, splat(0x20)), splat(lower));
}
/// Offset in its block of the lowest and highest byte a non-zero mask marks.
inline unsigned lowest(std::uint32_t mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }
inline unsigned highest(std::uint32_t mask) {
  return 31u - static_cast<unsigned>(__builtin_clz(mask));
}
}  // namespace byte_blocks
#endif
