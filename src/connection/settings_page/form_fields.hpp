#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings_page {

/// The fields of a form, decoded, in the order sent.
using form_fields = std::vector<std::pair<std::string, std::string>>;

/// The fields of an application/x-www-form-urlencoded body ("a=1&b=x+y%21"); nothing
/// when a %-escape is cut short or not hexadecimal.
std::optional<form_fields> parse_form(std::string_view body);

/// The value of the first field named `name`; empty when there is none.
std::string field(const form_fields& form, std::string_view name);

}  // namespace settings_page
