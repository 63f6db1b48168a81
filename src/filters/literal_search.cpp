/*
 * Finds fixed strings in page text, exactly or with A to Z folded, and lets literal_gate tell
 * whether any of a set of literals still occurs at or after a position. With SSE2, sixteen start
 * offsets are tested at once on the needle's first and last bytes, and only offsets where both
 * agree get a full comparison. A byte loop handles the remainder. A gate's cursor keeps each
 * literal's next offset between calls, so rising positions rescan little.
 */
#include "filters/literal_search.hpp"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::size_t find_literal(std::string_view text, std::size_t from, std::string_view needle) {
  const std::size_t n = text.size();
  const std::size_t k = needle.size();
  // Rejects a start past the text or a needle longer than what remains, written so that n - from
  // cannot wrap; an empty needle matches at from.
  if (from > n || k > n - from) return std::string::npos;
  if (k == 0) return from;
  const char* const base = text.data();
  if (k == 1) {
    const void* hit = std::memchr(base + from, needle[0], n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string::npos;
  }
  std::size_t i = from;
  const std::size_t last_start = n - k;  // the last offset a match can begin at
#if defined(__SSE2__)
  // Candidates are offsets whose first and last needle bytes both agree.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  // The second load reaches byte i + k - 1 + 15, so a block runs only while its last start i + 15
  // is at most last_start. For example, with n 40 and k 5, last_start is 35: blocks run at 0 and
  // 16, and the loop below checks 32 to 35.
  while (i + 16 <= last_start + 1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + k - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      // The first and last bytes already agree, so only the k - 2 bytes between them are compared;
      // for k of 2 that is none.
      if (std::memcmp(base + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last_start; ++i) {
    if (base[i] == needle[0] && std::memcmp(base + i + 1, needle.data() + 1, k - 1) == 0) return i;
  }
  return std::string::npos;
}

namespace {

bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_any_case(const char* text, const char* lower, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (fold(text[i]) != lower[i]) return false;
  }
  return true;
}

#if defined(__SSE2__)
/// Bytes of `block` equal to `c`, or to its capital when `c` is a letter.
__m128i equal_any_case(__m128i block, char c) {
  if (!is_lower_letter(c)) return _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
  // Setting bit 0x20 maps the capital onto the lower letter, so only those two bytes equal c; the
  // scalar check still confirms each candidate.
  return _mm_cmpeq_epi8(_mm_or_si128(block, _mm_set1_epi8(0x20)), _mm_set1_epi8(c));
}
#endif

}  // namespace

// lower_needle must be lower case: text bytes are folded but the needle is not, so a capital in
// the needle never matches.
std::size_t find_literal_any_case(std::string_view text, std::size_t from,
                                  std::string_view lower_needle) {
  const std::size_t n = text.size();
  const std::size_t k = lower_needle.size();
  if (from > n || k > n - from) return std::string::npos;
  if (k == 0) return from;
  const char* const base = text.data();
  const char* const needle = lower_needle.data();
  std::size_t i = from;
  const std::size_t last_start = n - k;
#if defined(__SSE2__)
  while (i + 16 <= last_start + 1) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + k - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(equal_any_case(a, needle[0]), equal_any_case(b, needle[k - 1]))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (equal_any_case(base + i + bit, needle, k)) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= last_start; ++i) {
    if (equal_any_case(base + i, needle, k)) return i;
  }
  return std::string::npos;
}

literal_gate::literal_gate(std::vector<std::string> literals) : literals_(std::move(literals)) {}

bool literal_gate::may_match(std::string_view text, std::size_t from, cursor& state) const {
  if (literals_.empty()) return true;
  return next_occurrence(text, from, state) != std::string::npos;
}

std::size_t literal_gate::next_occurrence(std::string_view text, std::size_t from,
                                          cursor& state) const {
  if (literals_.empty()) return from;
  // Every literal is searched afresh on the first call or when from moves back; otherwise the
  // remembered offsets are reused.
  if (state.fresh || from < state.scanned_from) {
    state.next.assign(literals_.size(), 0);
    state.fresh = false;
    state.scanned_from = from;
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      state.next[i] = find_literal(text, from, literals_[i]);
    }
  }
  std::size_t first = std::string::npos;
  for (std::size_t i = 0; i < literals_.size(); ++i) {
    std::size_t& next = state.next[i];
    // A match starting at `from` contains the literal at `from` or later.
    if (next != std::string::npos && next < from) next = find_literal(text, from, literals_[i]);
    // npos is the largest size_t, so first stays npos only when no literal occurs from here on.
    if (next < first) first = next;
  }
  state.scanned_from = from;
  return first;
}
