/*
 * Tests a User-Agent, a URL or a CONNECT target against one of the settings' pattern lists, each
 * through the compiled regex set kept for that list.
 */
#include "config/settings.hpp"

bool settings::is_user_agent_whitelisted(const std::string& user_agent) const {
  return user_agent_whitelist_regexes.any_search(user_agent_whitelist_for_filtering, user_agent);
}

bool settings::is_url_blacklisted(const std::string& url) const {
  return url_blacklist_regexes.any_search(url_blacklist, url);
}

bool settings::is_https_filtering_exempt(const std::string& connect_target) const {
  return https_filtering_exempt_regexes.any_search_skipping_invalid(
      https_filtering_exempt, connect_target, "https_filtering_exempt");
}
