#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "filters/html_filter.hpp"

/// Replaces the content of the page's html, head or body element with a
/// template that may embed the old content of any of them through the
/// placeholders "[$--HTML--$]", "[$--HEAD--$]" and "[$--BODY--$]".
class replace_filter : public html_filter {
 public:
  /// Which element's content is replaced.
  enum part : std::int32_t { html = 0, head = 1, body = 2 };

  /// The template.
  std::string replace_code;
  /// 0 html, 1 head, 2 body; any other value replaces nothing.
  std::int32_t replace_part = body;

  /// True when the page has a body element (html_filter::locate_tags).
  bool matched(const std::string& document) const override;

  /// The page with the chosen element's content replaced by the expanded
  /// template. Never throws: a page it cannot handle comes back unchanged,
  /// as does a head or html replacement (or a template using that element)
  /// on a page without both of its tags.
  std::string replace(const std::string& document) const override;

  /// Both in one pass, locating the tags once. Never throws.
  bool apply(const std::string& document, std::string& output) const override;

  /// `apply`, telling `observer` of the one element content replaced. Never throws.
  bool apply_observed(const std::string& document, std::string& output,
                      match_observer& observer) const override;

  /// "replace body" (head, html), or "replace (part 7, none)".
  std::string name() const override;
  std::string summary(std::size_t limit) const override;
  /// The element and the template.
  std::string description_html() const override;
  /// A `replace_part` that names no element.
  std::optional<std::string> problem() const override;

 private:
  /// `apply`, leaving where the tags are in `where`.
  bool apply_at(const std::string& document, std::string& output, tag_positions& where) const;

  /// Writes the page with the replacement made into `result` (the page itself when
  /// it cannot be made).
  void replace_located(const std::string& document, const tag_positions& where,
                       std::string& result) const;

  /// Begin and end (as in tag_positions) of the element `replace_part` chooses;
  /// nothing for a value that chooses none.
  std::optional<std::pair<std::size_t, std::size_t>> chosen_part(const tag_positions& where) const;
};
