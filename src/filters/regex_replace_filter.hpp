#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <boost/xpressive/xpressive_dynamic.hpp>

#include "filters/filter.hpp"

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
  /// Set once `expression` holds the compiled `search_expression`.
  mutable std::atomic<bool> compiled{false};
  /// The compiled `search_expression`; written once, before `compiled` is set.
  mutable boost::xpressive::sregex expression;

  /// True when the expression matches anywhere in `document`. Throws
  /// boost::xpressive::regex_error for an invalid expression.
  bool matched(const std::string& document) const override;

  /// `document` with every match replaced. Throws
  /// boost::xpressive::regex_error for an invalid expression.
  std::string replace(const std::string& document) const override;

  /// Compiles `search_expression` unless done already, logging
  /// "Compiling filter regex.". Thread-safe; compiles at most once.
  void compile_if_needed() const;

  /// Rewrites `text` in place with HTML entities for & " ' < >.
  static void html_encode(std::string& text);

  /// A new 16-character identifier from [0-9A-Za-z].
  static std::string random_match_id();

 private:
  /// The expanded template for one matched text.
  std::string expand(std::string text) const;
};
