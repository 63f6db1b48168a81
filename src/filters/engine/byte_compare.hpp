#pragma once

#include <cstddef>

// Short comparisons for the candidates the page scanners find: most candidates
// differ in their first bytes, where a call to memcmp would cost more than the test.

/// Whether the `n` bytes at `a` and at `b` are the same.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// Whether the `n` bytes at `text` read as `lower` (lower case) when only A to Z fold.
inline bool same_as_lower(const char* text, const char* lower, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
  }
  return true;
}
