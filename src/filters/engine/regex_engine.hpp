#pragma once

// The regex engine of the filters: compile an expression, search a range.
//
// Expressions are written in Xpressive's dialect, and a search must find what
// Xpressive's regex_search finds. Which engine runs an expression is decided
// once, when it is compiled (regex_engine's constructor, regex_engine.cpp):
//
// 1. Xpressive compiles every expression first: its verdict on the syntax is
//    the one that counts (a rejection is invalid_expression).
// 2. When pattern_translation can read the expression into the syntax both
//    dialects read alike (expression_tree.hpp) and Xpressive's search would not
//    skip a match (uses_leading_repeat_skip), RE2 searches for it in linear
//    time ("linear"), behind a pre-check for literals every match must hold.
//    Before RE2's unanchored pass, the first few places a match can begin (its
//    required prefixes) are tried anchored, by the backtracking matcher when it
//    takes the expression (every repeat repeats one byte set), which skips
//    through a page with memchr where RE2's DFA reads byte by byte; where the
//    matcher gives up or is not there, RE2 answers for that place.
// 3. Everything else (anchors, look-arounds, back-references, class escapes,
//    repeated sub-expressions that can match nothing, ...) stays with Xpressive,
//    over budgeted_iterator: the page's budget (filter_budget.hpp) ends a
//    runaway search with filter_budget_exceeded.
//
// tests/filters/engine/engine_choice_test.cpp shows which expressions go where;
// tests/filters/fast_path_test.cpp holds every path to plain Xpressive's output.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/xpressive/regex_error.hpp>

#include "filters/engine/filter_budget.hpp"

/// An expression Xpressive does not accept; what() is Xpressive's reason.
class invalid_expression : public boost::xpressive::regex_error {
 public:
  explicit invalid_expression(const boost::xpressive::regex_error& reason) : regex_error(reason) {}
};

/// Where a search found its match: offset and length of the whole match.
struct match_span {
  std::size_t position = 0;
  std::size_t length = 0;
};

/// One compiled expression, shared by every thread.
class regex_engine {
 public:
  /// Compiles `pattern`. Throws invalid_expression.
  explicit regex_engine(const std::string& pattern);
  ~regex_engine();
  regex_engine(const regex_engine&) = delete;
  regex_engine& operator=(const regex_engine&) = delete;

  /// True when RE2 searches for this expression: it has no look-arounds or
  /// anchors, so a match's text first occurs where the match is.
  bool linear() const;

  /// What searches through one document have learnt about it; one per
  /// document and thread.
  class cursor {
   public:
    cursor();
    ~cursor();
    cursor(const cursor&) = delete;
    cursor& operator=(const cursor&) = delete;

   private:
    friend class regex_engine;
    struct state;
    std::unique_ptr<state> state_;
  };

  /// The match Xpressive's regex_search with default flags finds in
  /// [from, end of document), the text taken to start at `from`.
  /// Throws filter_budget_exceeded when the page's budget is spent.
  std::optional<match_span> search(const std::string& document, std::size_t from,
                                   cursor& state) const;

 private:
  struct engines;
  std::unique_ptr<const engines> engines_;
};
