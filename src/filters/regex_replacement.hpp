#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filters/engine/regex_engine.hpp"
#include "filters/filter.hpp"

class regex_replace_filter;

/// A regex filter compiled: its expression's engine and its template cut at each
/// "[CONTENT]". Made once, then only read, by every thread at once.
class regex_replacement final : public filter {
 public:
  /// Compiles `definition`'s expression, logging "Compiling filter regex.". Throws
  /// invalid_expression. `definition` must outlive this object.
  explicit regex_replacement(const regex_replace_filter& definition);

  /// True when the expression matches anywhere in `document`. Throws
  /// filter_budget_exceeded when the page's matching budget runs out.
  bool matched(const std::string& document) const override;

  /// `document` with every match replaced. Throws as `matched`.
  std::string replace(const std::string& document) const override;

  /// One pass over the document for both answers. Throws as `matched`.
  bool apply(const std::string& document, std::string& output) const override;

  /// `apply`, telling `observer` of each match and its expansion. Throws as `matched`.
  bool apply_observed(const std::string& document, std::string& output,
                      match_observer& observer) const override;

  /// The filter it was made from answers these.
  std::string name() const override;
  std::string summary(std::size_t limit) const override;
  std::string description_html() const override;
  std::optional<std::string> problem() const override;

  /// The compiled expression.
  const regex_engine& engine() const { return engine_; }

 private:
  /// The one pass behind `apply` and `apply_observed`: `report(position, length,
  /// output_position, output_length)` is called for each replacement.
  template <class Report>
  bool apply_reporting(const std::string& document, std::string& output, Report report) const;

  /// Appends the expansion for `text` to `output`.
  void append_expansion(std::string& output, std::string_view text) const;

  const regex_replace_filter& definition_;
  const regex_engine engine_;
  /// The template cut at each "[CONTENT]".
  std::vector<std::string> format_pieces_;
  /// Some piece holds a "[": only then can a piece help form an identifier placeholder.
  bool pieces_hold_bracket_ = false;
};
