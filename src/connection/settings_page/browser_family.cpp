/*
 * Sorts a User-Agent into one of four browser families by plain substring checks, where the first
 * check that matches wins, and pairs each family with the name the page shows and the whitelist
 * pattern that selects it.
 */
#include "connection/settings_page/browser_family.hpp"

#include "config/standard_settings.hpp"

namespace settings_page {

std::optional<browser_family> family_of(const std::string& user_agent) {
  const auto has = [&user_agent](const char* part) {
    return user_agent.find(part) != std::string::npos;
  };
  // Checked in this order: Chromium-based browsers name Safari too, and Edge, Opera,
  // Brave and Vivaldi all name Chrome.
  if (has("Firefox/")) return browser_family{browser_kind::firefox, "Firefox", ".*Firefox/\\d+.*"};
  if (has("Chrome/")) {
    return browser_family{browser_kind::chromium,
                          "Chrome, Chromium and the browsers built on it (Edge, Opera, Brave, "
                          "Vivaldi)",
                          ".*Chrome/\\d+.*"};
  }
  // Both parts are required, so a User-Agent that names Safari/ without Version/ falls through to
  // the later checks.
  if (has("Safari/") && has("Version/")) {
    return browser_family{browser_kind::safari, "Safari", ".*Version/\\d+.*Safari/.*"};
  }
  // This last family has no pattern of its own and gets standard_user_agent_pattern.
  if (has("MSIE") || has("Trident/")) {
    return browser_family{browser_kind::internet_explorer, "Internet Explorer",
                          standard_user_agent_pattern};
  }
  return std::nullopt;
}

}  // namespace settings_page
