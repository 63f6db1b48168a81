/*
 * Describes a regex filter in text and HTML, checks that its expression compiles, and expands the
 * replacement template for one matched text. The placeholders and `random_match_id` are shared
 * with the compiled form, which falls back on `expand` when the fast splice cannot be used.
 */
#include "filters/regex_replace_filter.hpp"

#include <cstdlib>

#include <boost/algorithm/string/replace.hpp>

#include "filters/engine/regex_engine.hpp"
#include "filters/filter_text.hpp"

const std::string content_placeholder = "[CONTENT]";
const std::string match_guid_placeholder = "[MATCH_GUID]";

namespace {

// Exactly 62 characters, which matches the modulus in `random_match_id`.
const std::string match_id_alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

std::string regex_replace_filter::name() const { return search_expression; }

std::string regex_replace_filter::summary(std::size_t limit) const {
  return "regex " + quoted_excerpt(search_expression, limit);
}

std::string regex_replace_filter::description_html() const {
  return "regex " + code_html(search_expression) + " &rarr; " + code_html(replace_format) +
         (html_encode_matches ? " (matches HTML-encoded)" : "");
}

std::optional<std::string> regex_replace_filter::problem() const {
  try {
    // A throwaway engine is built only to see whether it throws; exceptions other than
    // invalid_expression pass through to the caller.
    const regex_engine attempt(search_expression);
  } catch (const invalid_expression& e) {
    return "invalid expression " + quoted_excerpt(search_expression) + ": " + e.what();
  }
  return std::nullopt;
}

std::string regex_replace_filter::expand(std::string text) const {
  std::string expansion = replace_format;
  if (html_encode_matches) html_encode(text);
  // Content goes in first, so a match-identifier placeholder inside the matched text is replaced
  // too; `placeholder_begins_in_text` in the compiled form checks for that case.
  boost::replace_all(expansion, content_placeholder, text);
  if (expansion.find(match_guid_placeholder) != std::string::npos) {
    // A single identifier serves every identifier placeholder in this expansion, and `std::rand`
    // is called only when one is present.
    boost::replace_all(expansion, match_guid_placeholder, random_match_id());
  }
  return expansion;
}

void regex_replace_filter::html_encode(std::string& text) { ::html_encode(text); }

std::string regex_replace_filter::random_match_id() {
  std::string id(16, '0');
  for (char& c : id) c = match_id_alphabet[static_cast<std::size_t>(std::rand()) % 62];
  return id;
}
