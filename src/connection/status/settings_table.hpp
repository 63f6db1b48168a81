#pragma once

#include <string>

class settings;

namespace status {

/// `text` with & " ' < > as HTML entities: what the page shows of a setting or a site
/// is text, never markup.
std::string escaped(std::string text);

/// The settings in force as an HTML table (names as in config.xml), every value
/// escaped: read-only, nothing in it is a form or a link.
std::string settings_table_html(const settings& values);

}  // namespace status
