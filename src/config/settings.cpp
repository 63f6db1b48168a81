#include "config/settings.hpp"

bool settings::is_user_agent_whitelisted(const std::string& user_agent) const {
  return user_agent_whitelist_regexes.any_search(user_agent_whitelist_for_filtering, user_agent);
}

bool settings::is_url_blacklisted(const std::string& url) const {
  return url_blacklist_regexes.any_search(url_blacklist, url);
}
