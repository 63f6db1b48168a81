/*
 * Builds the read-only HTML table of the settings in force, one row per setting, with each value
 * rendered by its own helper: on/off for switches, a bulleted list of code for pattern lists (or
 * an italic note when a list is empty), a numbered list of the filters as each describes itself,
 * and the parent proxy through shown_parent_proxy_setting. The row helper joins a name with value
 * HTML as given and escapes nothing itself, so every value must arrive already rendered.
 */
#include "connection/status/settings_table.hpp"

#include <vector>

#include "config/settings.hpp"
#include "config/parent_proxy.hpp"
#include "filters/filter_text.hpp"

namespace status {

namespace {

std::string on_off(bool value) { return value ? "on" : "off"; }

// Both arguments go into the markup verbatim: names are literals here, and values come from the
// helpers below.
std::string row(const std::string& name, const std::string& value_html) {
  return "<tr><th>" + name + "</th><td>" + value_html + "</td></tr>";
}

}  // namespace

std::string list_html(const std::vector<std::string>& values, const char* when_empty) {
  // `when_empty` is inserted unescaped, so callers pass fixed text such as "empty: every client".
  if (values.empty()) return std::string("<i>") + when_empty + "</i>";
  std::string html = "<ul>";
  for (const auto& value : values) html += "<li>" + code_html(value) + "</li>";
  return html + "</ul>";
}

std::string filters_html(const filter_list& filters) {
  if (filters.empty()) return "<i>none</i>";
  std::string html = "<ol>";
  for (const auto& f : filters) {
    // Null entries are skipped, so a list holding only nulls gives an empty <ol> rather than
    // "none".
    if (f) html += "<li>" + f->description_html() + "</li>";
  }
  return html + "</ol>";
}


// Taken by value, so the encoding works on a copy and the caller's string is left as it was.
std::string escaped(std::string text) {
  html_encode(text);
  return text;
}

std::string parent_proxy_html(const std::string& setting) {
  // An empty setting means there is no parent proxy at all.
  if (setting.empty()) return "<i>none: connects directly</i>";
  return code_html(upstream::shown_parent_proxy_setting(setting));
}

std::string settings_table_html(const settings& values) {
  // Two values need no list helper: upstream_trusted_cas is a single string shown as code or
  // "none", and learned_exemption_hours is a number, which to_string renders with nothing to
  // escape.
  return "<table class=\"settings\">" + row("use_fetching", on_off(values.use_fetching)) +
         row("filters", filters_html(values.filters)) +
         row("filters_append_on_match", filters_html(values.filters_append_on_match)) +
         row("incoming_whitelist", list_html(values.incoming_whitelist, "empty: every client")) +
         row("user_agent_whitelist_for_filtering",
             list_html(values.user_agent_whitelist_for_filtering, "empty: no browser")) +
         row("url_blacklist", list_html(values.url_blacklist, "empty")) +
         row("https_filtering", on_off(values.https_filtering)) +
         row("https_filtering_exempt", list_html(values.https_filtering_exempt, "empty")) +
         row("upstream_trusted_cas", values.upstream_trusted_cas.empty()
                                         ? std::string("<i>none</i>")
                                         : code_html(values.upstream_trusted_cas)) +
         row("forward_accept_encoding", on_off(values.forward_accept_encoding)) +
         row("learned_exemption_hours", std::to_string(values.learned_exemption_hours)) +
         row("upstream_proxy", parent_proxy_html(values.upstream_proxy)) + "</table>";
}

}  // namespace status
