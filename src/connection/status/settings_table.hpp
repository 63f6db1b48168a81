#pragma once

#include <string>
#include <vector>

#include "filters/filter.hpp"

class settings;

namespace status {

/// `text` with & " ' < > as HTML entities: what the page shows of a setting or a site
/// is text, never markup.
std::string escaped(std::string text);

/// `values` as an HTML list of code, escaped; `when_empty` (HTML) when there is none.
std::string list_html(const std::vector<std::string>& values, const char* when_empty);

/// The filters as an HTML list, each as it describes itself.
std::string filters_html(const filter_list& filters);

/// The upstream_proxy setting as a page shows it: its password masked, escaped.
std::string parent_proxy_html(const std::string& setting);

/// The settings in force as an HTML table (names as in config.xml), every value
/// escaped: read-only, nothing in it is a form or a link.
std::string settings_table_html(const settings& values);

}  // namespace status
