#pragma once

#include <array>
#include <string>
#include <vector>

/// One flag per byte value: the bytes an item of an expression matches.
using byte_set = std::array<bool, 256>;

/// The syntax tree of an expression that Xpressive and RE2 read alike: what
/// pattern_translation makes of the filter's expression, what RE2 is given
/// (printed by re2_syntax) and what the backtracking matcher is compiled from.
struct expression_node {
  enum kind_t { one_byte_of, alternatives, repeat } kind = one_byte_of;
  /// one_byte_of: the bytes it matches ("." is all of them).
  byte_set members{};
  /// alternatives: each alternative, a sequence of nodes, in priority order
  /// (a group, or the whole expression).
  std::vector<std::vector<expression_node>> branches;
  /// repeat: the one node repeated.
  std::vector<expression_node> repeated;
  unsigned min = 1, max = 1;  ///< repeat: max 0 for no limit
  bool lazy = false;          ///< repeat: shortest first
};

/// The tree in RE2's syntax, for RE2 compiled as compile_linear_engine does
/// (Latin-1, so a byte is a character).
std::string re2_syntax(const expression_node& tree);
