#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/xpressive/xpressive_dynamic.hpp>

#include "filters/backtracking_matcher.hpp"
#include "filters/budgeted_iterator.hpp"
#include "filters/literal_search.hpp"

namespace re2 {
class RE2;
}

/// RE2 compiled from pattern_translation's output with the options that make it
/// read bytes as Xpressive does (Latin-1, dot matching newline, leftmost-first);
/// null when RE2 rejects it.
std::unique_ptr<re2::RE2> compile_linear_engine(const std::string& re2_syntax);

/// Where a search found its match: offset and length of the whole match.
struct match_span {
  std::size_t position = 0;
  std::size_t length = 0;
};

/// Searches one expression of the Xpressive dialect. When the expression is
/// one the linear-time engine (RE2) provably reads the same way, RE2 does the
/// searching, behind a literal pre-check, and the backtracking matcher tries
/// the first places a match can begin where it can take the expression;
/// otherwise Xpressive does, over budgeted iterators, so a search that runs
/// away ends with filter_budget_exceeded instead of holding the thread.
class regex_engine {
 public:
  /// Compiles `pattern`. Throws boost::xpressive::regex_error when Xpressive
  /// rejects it (the dialect is Xpressive's, whatever RE2 would say).
  explicit regex_engine(const std::string& pattern);
  ~regex_engine();
  regex_engine(const regex_engine&) = delete;
  regex_engine& operator=(const regex_engine&) = delete;

  /// True when RE2 searches for this expression.
  bool linear() const { return fast_ != nullptr; }

  /// Per-document search state (the pre-check's positions).
  struct cursor {
    literal_gate::cursor gate;
    literal_gate::cursor starts;
    std::size_t searches_since_clock = 0;  ///< RE2 searches since the CPU clock was read
    std::size_t bytes_since_clock = 0;     ///< bytes those searches may have scanned
  };

  /// The match Xpressive's regex_search with default flags finds in
  /// [from, end of document), the text taken to start at `from`.
  /// Throws filter_budget_exceeded when the page's budget is spent.
  std::optional<match_span> search(const std::string& document, std::size_t from,
                                   cursor& state) const;

 private:
  boost::xpressive::basic_regex<budgeted_iterator> budgeted_;
  std::unique_ptr<re2::RE2> fast_;
  /// The same expression for the tries at a place a match can begin, where it
  /// outruns the DFA; null when it cannot take the expression.
  std::unique_ptr<const backtracking_matcher> walker_;
  literal_gate gate_;
  /// Literals every match begins with: the search starts at the first of them.
  literal_gate starts_;
};
