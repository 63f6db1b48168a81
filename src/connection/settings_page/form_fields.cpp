/*
 * Splits a form-encoded body on '&', then each pair on its first '=', and decodes both halves
 * through http_text::percent_decoded.
 */
#include "connection/settings_page/form_fields.hpp"

#include "http/ascii_text.hpp"

namespace settings_page {

namespace {

std::optional<std::string> decoded(std::string_view text) {
  return http_text::percent_decoded(text, true);
}

}  // namespace

std::optional<form_fields> parse_form(std::string_view body) {
  form_fields form;
  while (!body.empty()) {
    const std::size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    auto name = decoded(pair.substr(0, equals));
    // A pair without '=' gets an empty value: "flag" yields ("flag", "").
    auto value = decoded(equals == std::string_view::npos ? std::string_view()
                                                          : pair.substr(equals + 1));
    // One bad escape rejects the whole form, not just that field.
    if (!name || !value) return std::nullopt;
    form.emplace_back(std::move(*name), std::move(*value));
  }
  return form;
}

std::string field(const form_fields& form, std::string_view name) {
  for (const auto& [key, value] : form) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace settings_page
