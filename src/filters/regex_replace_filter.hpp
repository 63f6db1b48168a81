#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filters/filter.hpp"
#include "filters/engine/regex_engine.hpp"

/// Template placeholder for the matched text.
extern const std::string content_placeholder;
/// Template placeholder for a fresh 16-character identifier per match.
extern const std::string match_guid_placeholder;

/// Replaces every match of a regular expression anywhere in the document by
/// an expansion of `replace_format`. The expression is compiled once, on
/// first use, and then shared by all threads.
class regex_replace_filter : public filter {
 public:
  /// Encode HTML special characters of the matched text before expanding.
  bool html_encode_matches = false;
  /// The regular expression (dynamic Xpressive syntax).
  std::string search_expression;
  /// The template; "[CONTENT]" and "[MATCH_GUID]" are its placeholders.
  std::string replace_format;
  /// Set once `engine` holds the compiled `search_expression`.
  mutable std::atomic<bool> compiled{false};
  /// The compiled `search_expression`; written once, before `compiled` is set.
  mutable std::unique_ptr<const regex_engine> engine;

  /// True when the expression matches anywhere in `document`. Throws
  /// invalid_expression for an invalid expression and
  /// filter_budget_exceeded when the page's matching budget runs out.
  bool matched(const std::string& document) const override;

  /// `document` with every match replaced. Throws as `matched`.
  std::string replace(const std::string& document) const override;

  /// One pass over the document for both answers. Throws as `matched`.
  bool apply(const std::string& document, std::string& output) const override;

  /// `apply`, telling `observer` of each match and its expansion. Throws as `matched`.
  bool apply_observed(const std::string& document, std::string& output,
                      match_observer& observer) const override;

  /// Compiles `search_expression` unless done already, logging
  /// "Compiling filter regex.". Thread-safe; compiles at most once.
  void compile_if_needed() const;

  /// Rewrites `text` in place with HTML entities for & " ' < >.
  static void html_encode(std::string& text);

  /// A new 16-character identifier from [0-9A-Za-z].
  static std::string random_match_id();

  /// The expanded template for one matched text.
  std::string expand(std::string text) const;

 private:
  /// The one pass behind `apply` and `apply_observed`: `report(position, length,
  /// output_position, output_length)` is called for each replacement.
  template <class Report>
  bool apply_reporting(const std::string& document, std::string& output, Report report) const;

  /// Appends the expansion for `text` to `output`.
  void append_expansion(std::string& output, std::string_view text) const;

  /// `replace_format` cut at each "[CONTENT]"; written once, before `compiled`.
  mutable std::vector<std::string> format_pieces;
  /// Some piece holds a "[": only then can a piece help form an identifier placeholder.
  mutable bool pieces_hold_bracket = false;
};
