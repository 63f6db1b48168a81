#pragma once

// How filters and their settings are shown in reports and on pages.

#include <cstddef>
#include <string>
#include <string_view>

/// `text` on one line for a report: quoted, with control bytes, quotes and
/// backslashes escaped, and the middle left out ("…") past `limit` characters.
std::string quoted_excerpt(std::string_view text, std::size_t limit = 72);

/// Rewrites `text` in place with HTML entities for & " ' < >.
void html_encode(std::string& text);

/// `text` escaped and set as code, for a page that shows it as text, never markup.
std::string code_html(std::string text);
