/*
 * Finds literals in a page: the first occurrence of one from an offset, the last within a range,
 * and the first of several. Where byte blocks are built in, a block of candidate offsets is tested
 * at once by the needle's first and last bytes, only those candidates compare the middle, and a
 * byte-by-byte loop finishes what is left. literal_gate keeps the result of find_first_literal in
 * the caller's cursor so that later questions from nearby offsets reuse it.
 */
#include "filters/engine/literal_search.hpp"

#include <algorithm>
#include <cstring>

#include "filters/engine/byte_blocks.hpp"
#include "filters/engine/byte_compare.hpp"

std::size_t find_literal(std::string_view text, std::size_t from, std::string_view needle) {
  const std::size_t n = text.size();
  const std::size_t k = needle.size();
  // A needle that cannot fit after `from` is npos; an empty one matches at `from` itself.
  if (from > n || k > n - from) return std::string::npos;
  if (k == 0) return from;
  const char* const base = text.data();
  if (k == 1) {
    const void* hit = std::memchr(base + from, needle[0], n - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string::npos;
  }
  std::size_t i = from;
  const std::size_t last_start = n - k;  // the last offset a match can begin at
#if defined(CALMPAGE_BYTE_BLOCKS)
  // Candidates are offsets whose first and last needle bytes both agree.
  using namespace byte_blocks;
  const block first = splat(needle[0]);
  const block last = splat(needle[k - 1]);
  // The block runs only while all its starts are at most last_start, so the load at i + k - 1 ends
  // at byte n - 1 at most.
  while (i + width <= last_start + 1) {
    const block ends = both(equal(load(base + i), first), equal(load(base + i + k - 1), last));
    std::uint32_t found = mask(ends);
    for (; found != 0; found &= found - 1) {
      const unsigned bit = lowest(found);
      // First and last bytes already agree, so only bytes 1 to k - 2 are compared; bits are taken
      // lowest first so the earliest occurrence wins.
      if (same_bytes(base + i + bit + 1, needle.data() + 1, k - 2)) return i + bit;
    }
    i += width;
  }
#endif
  for (; i <= last_start; ++i) {
    if (base[i] == needle[0] && same_bytes(base + i + 1, needle.data() + 1, k - 1)) return i;
  }
  return std::string::npos;
}

std::size_t find_last_literal(std::string_view text, std::size_t lo, std::size_t hi,
                              std::string_view needle) {
  const std::size_t n = text.size();
  const std::size_t k = needle.size();
  if (k == 0 || k > n) return std::string::npos;
  // top is exclusive and no match can start past n - k: n 10, k 3 and hi 20 give top 8, starts 0
  // to 7.
  std::size_t top = std::min(hi, n - k + 1);  // candidates are [lo, top)
  if (top <= lo) return std::string::npos;
  const char* const base = text.data();
  if (k == 1) {
    const void* hit = memrchr(base + lo, needle[0], top - lo);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : std::string::npos;
  }
#if defined(CALMPAGE_BYTE_BLOCKS)
  using namespace byte_blocks;
  const block first = splat(needle[0]);
  const block last = splat(needle[k - 1]);
  // Blocks go backwards from top and their bits highest first, so the first confirmed candidate is
  // the last occurrence.
  while (top >= lo + width) {
    const std::size_t at = top - width;
    const block ends = both(equal(load(base + at), first), equal(load(base + at + k - 1), last));
    std::uint32_t found = mask(ends);
    while (found != 0) {
      const unsigned bit = highest(found);
      if (same_bytes(base + at + bit + 1, needle.data() + 1, k - 2)) return at + bit;
      found &= ~(std::uint32_t{1} << bit);
    }
    top = at;
  }
#endif
  // What is left below lo + width is tried one offset at a time, top down.
  for (; top > lo; --top) {
    const std::size_t at = top - 1;
    if (base[at] == needle[0] && same_bytes(base + at + 1, needle.data() + 1, k - 1)) return at;
  }
  return std::string::npos;
}

std::size_t find_first_literal(std::string_view text, std::size_t from,
                               const std::vector<std::string>& needles) {
  if (needles.size() == 1) return find_literal(text, from, needles[0]);
  const std::size_t n = text.size();
  if (from > n || needles.empty()) return std::string::npos;
  std::size_t shortest = std::string::npos;
  std::size_t longest = 0;
  for (const std::string& needle : needles) {
    shortest = std::min(shortest, needle.size());
    longest = std::max(longest, needle.size());
  }
  // An empty needle matches at `from`.
  if (shortest == 0) return from;
  constexpr std::size_t most_at_once = 8;
  // More needles than the block arrays hold are searched one by one; npos is the largest size_t,
  // so any hit beats it.
  if (needles.size() > most_at_once) {
    std::size_t first = std::string::npos;
    for (const std::string& needle : needles) {
      first = std::min(first, find_literal(text, from, needle));
    }
    return first;
  }
  const char* const base = text.data();
  const auto occurs_at = [&](std::size_t at) {
    for (const std::string& needle : needles) {
      if (needle.size() <= n - at && same_bytes(base + at, needle.data(), needle.size())) {
        return true;
      }
    }
    return false;
  };
  std::size_t i = from;
#if defined(CALMPAGE_BYTE_BLOCKS)
  // Candidates are offsets where some needle's first and last bytes both agree;
  // each block loads every needle's last bytes, so it stops `longest` short of the end.
  using namespace byte_blocks;
  block first_bytes[most_at_once];
  block last_bytes[most_at_once];
  bool one_first_byte = true;  // markup literals usually all begin with "<"
  const std::size_t count = needles.size();
  for (std::size_t j = 0; j < count; ++j) {
    first_bytes[j] = splat(needles[j].front());
    last_bytes[j] = splat(needles[j].back());
    one_first_byte = one_first_byte && needles[j].front() == needles[0].front();
  }
  // Every load for needle j reaches i + width - 1 + its length - 1, which stays below n while this
  // holds for the longest needle.
  while (n >= longest && i + width - 1 + longest <= n) {
    const block a = load(base + i);
    const block first_agrees = equal(a, first_bytes[0]);
    block candidates = none();
    for (std::size_t j = 0; j < count; ++j) {
      const block b = load(base + i + needles[j].size() - 1);
      const block first = one_first_byte ? first_agrees : equal(a, first_bytes[j]);
      candidates = either(candidates, both(first, equal(b, last_bytes[j])));
    }
    for (std::uint32_t found = mask(candidates); found != 0; found &= found - 1) {
      const unsigned bit = lowest(found);
      if (occurs_at(i + bit)) return i + bit;
    }
    i += width;
  }
#endif
  // The tail tries each start where at least the shortest needle still fits.
  for (; i < n && shortest <= n - i; ++i) {
    if (occurs_at(i)) return i;
  }
  return std::string::npos;
}

literal_gate::literal_gate(std::vector<std::string> literals) : literals_(std::move(literals)) {}

bool literal_gate::may_match(std::string_view text, std::size_t from, cursor& state) const {
  // With no literals there is nothing to require, so any offset may match.
  if (literals_.empty()) return true;
  return next_occurrence(text, from, state) != std::string::npos;
}

std::size_t literal_gate::next_occurrence(std::string_view text, std::size_t from,
                                          cursor& state) const {
  if (literals_.empty()) return from;
  // The first occurrence at or after scanned_from is also the first one at or
  // after any offset up to it.
  const bool known = !state.fresh && from >= state.scanned_from &&
                     (state.next == std::string::npos || from <= state.next);
  // Otherwise it scans again: after a scan from 100 found 250, a query from 180 reuses 250, but
  // one from 260 scans anew.
  if (!known) {
    state.next = find_first_literal(text, from, literals_);
    state.scanned_from = from;
    state.fresh = false;
  }
  return state.next;
}
