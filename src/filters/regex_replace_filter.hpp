#pragma once

#include <memory>
#include <string>

#include "filters/filter.hpp"

/// Template placeholder for the matched text.
extern const std::string content_placeholder;
/// Template placeholder for a fresh 16-character identifier per match.
extern const std::string match_guid_placeholder;

/// Replaces every match of a regular expression anywhere in the document by
/// an expansion of `replace_format`. The filter holds what config.xml holds; its
/// compiled form (`compiled`, a regex_replacement) runs pages. The operations below,
/// called on the filter itself, compile the expression at each call (they are written
/// in regex_replacement.cpp).
class regex_replace_filter : public filter {
 public:
  /// Encode HTML special characters of the matched text before expanding.
  bool html_encode_matches = false;
  /// The regular expression (dynamic Xpressive syntax).
  std::string search_expression;
  /// The template; "[CONTENT]" and "[MATCH_GUID]" are its placeholders.
  std::string replace_format;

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

  /// A regex_replacement of this filter, logging "Compiling filter regex.". Throws
  /// invalid_expression.
  std::shared_ptr<const filter> compiled() const override;

  /// The expression.
  std::string name() const override;
  /// `regex "..."`.
  std::string summary(std::size_t limit) const override;
  /// The expression, the template, and whether matches are encoded.
  std::string description_html() const override;
  /// The engine's reason when the expression does not compile.
  std::optional<std::string> problem() const override;

  /// Rewrites `text` in place with HTML entities for & " ' < >.
  static void html_encode(std::string& text);

  /// A new 16-character identifier from [0-9A-Za-z].
  static std::string random_match_id();

  /// The expanded template for one matched text.
  std::string expand(std::string text) const;
};
