/*
 * Prints an expression_node tree in RE2 syntax, recursing through re2_syntax. A byte set becomes
 * one escaped byte, a dot or a bracket class written in whichever polarity is shorter. A repeat
 * wraps its node in a non-capturing group followed by a quantifier and "?" when lazy. Alternatives
 * become a non-capturing group of their branches joined by "|" in priority order.
 */
#include "filters/engine/expression_tree.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Only letters and digits are printed bare; every other byte becomes a two-digit hex escape, so no
// byte can be read as RE2 syntax; five chars hold "\xHH" and the terminator.
std::string re2_byte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return std::string(1, static_cast<char>(c));
  }
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", c);
  return text;
}

/// The runs of bytes for which `set` holds `member`, as the body of an RE2 class.
std::string class_body(const byte_set& set, bool member) {
  std::string body;
  // Each run of neighbouring bytes with the wanted membership is one item, a lone byte or
  // "low-high", and low then jumps past the run: a set of a, b, c and x gives "a-cx".
  for (unsigned low = 0; low < 256; ++low) {
    if (set[low] != member) continue;
    unsigned high = low;
    while (high + 1 < 256 && set[high + 1] == member) ++high;
    body += re2_byte(static_cast<unsigned char>(low));
    if (high > low) body += "-" + re2_byte(static_cast<unsigned char>(high));
    low = high;
  }
  return body;
}

std::string bytes(const byte_set& set) {
  const auto count = static_cast<std::size_t>(std::count(set.begin(), set.end(), true));
  // The s flag lets the dot take newline too, so it covers all 256 bytes.
  if (count == 256) return "(?s:.)";
  if (count == 1) {
    return re2_byte(static_cast<unsigned char>(std::find(set.begin(), set.end(), true) - set.begin()));
  }
  // The shorter way to write it: a page's "[^>]" stays "[^\x3e]".
  if (count > 128) return "[^" + class_body(set, false) + "]";
  return "[" + class_body(set, true) + "]";
}

std::string quantifier(unsigned min, unsigned max) {
  // max 0 means no upper limit: min 2 gives "{2,}", while min 3 max 3 gives "{3}".
  if (max == 0) {
    if (min == 0) return "*";
    if (min == 1) return "+";
    return "{" + std::to_string(min) + ",}";
  }
  if (min == 0 && max == 1) return "?";
  if (min == max) return "{" + std::to_string(min) + "}";
  return "{" + std::to_string(min) + "," + std::to_string(max) + "}";
}

}  // namespace

std::string re2_syntax(const expression_node& tree) {
  switch (tree.kind) {
    case expression_node::one_byte_of:
      return bytes(tree.members);
    case expression_node::repeat:
      return "(?:" + re2_syntax(tree.repeated.front()) + ")" + quantifier(tree.min, tree.max) +
             (tree.lazy ? "?" : "");
    case expression_node::alternatives:
      break;
  }
  std::string out = "(?:";
  for (std::size_t b = 0; b < tree.branches.size(); ++b) {
    if (b) out += '|';
    for (const expression_node& item : tree.branches[b]) out += re2_syntax(item);
  }
  return out + ")";
}
