/*
 * Turns one form posted from the settings page into either a changed copy of the settings with a
 * line for the log, or a text saying why nothing changes. apply_switch reads the form's `do` field
 * and hands the settings in force to a small helper. Each helper takes the settings by value,
 * edits only that copy and returns it inside settings_change, so the caller's settings stay as
 * they were until it publishes the result. Toggles and list edits are told which member to change
 * through a pointer to member, so one helper serves several settings.
 */
#include "connection/settings_page/settings_switch.hpp"

#include <algorithm>

#include "connection/settings_page/browser_family.hpp"
#include "connection/settings_page/filter_sets.hpp"
#include "config/parent_proxy.hpp"
#include "http/ascii_text.hpp"

namespace settings_page {

namespace {

using outcome = std::variant<settings_change, std::string>;

const char* on_off(bool on) { return on ? "on" : "off"; }

// Only the exact words "on" and "off" are accepted; any other value, an empty one included,
// changes nothing and returns the refusal text.
outcome toggle(settings values, bool settings::*member, const char* name,
               const std::string& value) {
  if (value != "on" && value != "off") return std::string("choose on or off");
  values.*member = value == "on";
  return settings_change{std::move(values),
                         std::string("settings page: ") + name + " " + on_off(value == "on")};
}

// Duplicates are found by exact string comparison, so "a.com" and "A.com" count as different
// patterns; the list keeps its order and new entries go at the end.
outcome add_entry(settings values, std::vector<std::string> settings::*list, const char* name,
                  const std::string& entry) {
  if (entry.empty()) return std::string("an empty pattern matches everything; nothing added");
  auto& entries = values.*list;
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) {
    return std::string("that pattern is there already");
  }
  entries.push_back(entry);
  return settings_change{std::move(values), std::string("settings page: ") + name + " entry added"};
}

// Erases only the first entry equal to `entry`. A pattern that is not in the list is reported as a
// refusal rather than passed off as a change.
outcome remove_entry(settings values, std::vector<std::string> settings::*list,
                     const char* name, const std::string& entry) {
  auto& entries = values.*list;
  const auto found = std::find(entries.begin(), entries.end(), entry);
  if (found == entries.end()) return std::string("that pattern is not there");
  entries.erase(found);
  return settings_change{std::move(values),
                         std::string("settings page: ") + name + " entry removed"};
}

// The family comes from family_of on the sender's User-Agent. Filtering is idempotent: a pattern
// already present is not added twice, and the change still succeeds. Unfiltering refuses when the
// pattern is absent.
outcome browser_switch(settings values, bool filter, const std::string& user_agent) {
  const auto family = family_of(user_agent);
  if (!family) return std::string("the page does not know this browser");
  auto& patterns = values.user_agent_whitelist_for_filtering;
  const auto found = std::find(patterns.begin(), patterns.end(), family->pattern);
  if (filter) {
    if (found == patterns.end()) patterns.push_back(family->pattern);
    // Filtering a browser is what the user asks for; it needs filtering switched on.
    values.use_fetching = true;
  } else {
    if (found == patterns.end()) return std::string("pages are not filtered for " + family->name);
    patterns.erase(found);
  }
  return settings_change{std::move(values), std::string("settings page: ") +
                                                (filter ? "filter" : "do not filter") +
                                                " pages for " + family->name};
}

/// The parent proxy from the form's address, user and password; an empty password
/// field keeps the one in force, an empty address connects directly.
outcome parent_proxy_switch(settings values, const form_fields& form) {
  // Only the address is trimmed; the user and password are kept exactly as typed.
  const std::string address = http_text::trim(field(form, "address"));
  const std::string user = field(form, "user");
  std::string password = field(form, "password");
  std::string why;
  if (address.empty()) {
    values.upstream_proxy.clear();
    return settings_change{std::move(values), "settings page: upstream_proxy none"};
  }
  // The password in force is kept only when a user is given and the current setting parses. For
  // example, user "u" with an empty password field reuses the password parsed from the current
  // setting. With no user, the password stays empty.
  if (password.empty() && !user.empty()) {
    if (const auto now = upstream::parse_parent_proxy(values.upstream_proxy, why)) {
      password = now->password;
    }
  }
  // The setting is built and then parsed back, so a form that gives a value the parser rejects is
  // refused with the parser's reason, and no settings are returned.
  values.upstream_proxy = upstream::parent_proxy_setting(address, user, password);
  const auto parent = upstream::parse_parent_proxy(values.upstream_proxy, why);
  if (!parent) return "upstream_proxy: " + why;
  // The change's line names the proxy, never its password.
  return settings_change{std::move(values), "settings page: upstream_proxy " + parent->shown()};
}

}  // namespace

// Switch names are compared in order and the first match wins. `value` and `entry` are read once
// for every switch, even for those that ignore them. A `do` that matches none of the switches
// falls through to the last refusal.
outcome apply_switch(const form_fields& form, const settings& now, const std::string& user_agent) {
  const std::string what = field(form, "do");
  const std::string value = field(form, "value");
  const std::string entry = field(form, "entry");
  if (what == "filter_browser") return browser_switch(now, true, user_agent);
  if (what == "unfilter_browser") return browser_switch(now, false, user_agent);
  if (what == "filter_set") {
    const std::string set = field(form, "set");
    // A filter set replaces settings through with_filter_set on the settings in force; any other
    // `set` text is refused.
    if (set == "standard") {
      return settings_change{with_filter_set(now, filter_set::standard),
                             "settings page: the standard filter set"};
    }
    if (set == "todays_widgets") {
      return settings_change{with_filter_set(now, filter_set::todays_widgets),
                             "settings page: the filter set for today's widgets"};
    }
    return std::string("no such filter set");
  }
  if (what == "use_fetching") return toggle(now, &settings::use_fetching, "use_fetching", value);
  if (what == "https_filtering") {
    return toggle(now, &settings::https_filtering, "https_filtering", value);
  }
  if (what == "forward_accept_encoding") {
    return toggle(now, &settings::forward_accept_encoding, "forward_accept_encoding", value);
  }
  if (what == "upstream_proxy") return parent_proxy_switch(now, form);
  if (what == "blacklist_add") return add_entry(now, &settings::url_blacklist, "url_blacklist", entry);
  if (what == "blacklist_remove") {
    return remove_entry(now, &settings::url_blacklist, "url_blacklist", entry);
  }
  if (what == "exempt_add") {
    return add_entry(now, &settings::https_filtering_exempt, "https_filtering_exempt", entry);
  }
  if (what == "exempt_remove") {
    return remove_entry(now, &settings::https_filtering_exempt, "https_filtering_exempt", entry);
  }
  return std::string("the page has no such switch");
}

}  // namespace settings_page
