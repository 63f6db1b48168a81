#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filters/engine/expression_tree.hpp"

/// An Xpressive expression read into the syntax both engines share.
struct linear_pattern {
  /// The expression; the whole of it is an alternatives node.
  expression_node tree;
  /// Every match contains at least one of these byte strings; empty when no
  /// useful set is known (then no pre-check can rule a document out).
  std::vector<std::string> required_literals;
  /// Every match begins with one of these byte strings; empty when unknown.
  std::vector<std::string> required_prefixes;
};

/// Reads `pattern` when it uses only syntax whose meaning is known to be the
/// same in Xpressive (dynamic syntax, no options) and RE2: literal bytes,
/// escaped punctuation, ".", plain character sets with ASCII ranges, groups
/// "(...)" and "(?:...)", "|", and greedy or lazy "*", "+", "?", "{n}",
/// "{n,}", "{n,m}" (at most 1000) over sub-expressions that cannot match the
/// empty string. Anything else (anchors, back-references, look-arounds,
/// assertions, class escapes such as \d, options, ...) gives nullopt.
std::optional<linear_pattern> translate_for_linear_engine(const std::string& pattern);
