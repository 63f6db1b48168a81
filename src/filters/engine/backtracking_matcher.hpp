#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "filters/engine/expression_tree.hpp"

/// Matches an expression at one offset the way a backtracking engine does
/// (alternatives left to right, greedy repeats longest first, lazy ones
/// shortest first), but skips through a page with memchr where the lazy DFA
/// reads it byte by byte: a widget's "[^>]+" runs to its ">" in one call, and
/// a "(.*?)</iframe>" tail jumps from "<" to "<".
///
/// It takes only expressions whose repeats each repeat one byte, byte set or
/// "." (no repeated groups); compile() says no to anything else.
class backtracking_matcher {
 public:
  enum class outcome { matched, no_match, gave_up };

  /// The matcher for `tree`, or nullptr when it cannot take it.
  static std::unique_ptr<const backtracking_matcher> compile(const expression_node& tree);

  /// The highest-priority match beginning at `at`, its end in `end`. Gives up
  /// when its work exceeds about two scans of the text after `at`,
  /// so a hostile page costs an attempt about what the DFA's walk would.
  outcome match_at(std::string_view text, std::size_t at, std::size_t& end) const;

  struct node;

  ~backtracking_matcher();
  backtracking_matcher(const backtracking_matcher&) = delete;
  backtracking_matcher& operator=(const backtracking_matcher&) = delete;

 private:
  backtracking_matcher();
  class run;
  /// Every node's successors come before it; the last node is the start.
  std::vector<node> nodes_;
};
