/*
 * Answers the URL blacklist question, logging the list's invalid patterns once.
 */
#include "connection/page/url_blacklist_check.hpp"

#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"

bool is_url_blacklisted_safely(const compiled_settings& settings, const std::string& url,
                               int session_id) {
  const compiled_patterns& patterns = settings.url_blacklist;
  // Unlike the User-Agent whitelist, invalid patterns do not stop the check here: the list is
  // still consulted below.
  if (!patterns.invalid().empty() && patterns.first_report()) {
    for (const auto& bad : patterns.invalid()) {
      quarn::log(quarn::error,
                 boost::format("[%1%]Invalid url_blacklist pattern, ignored (%2%): %3%") %
                     session_id % bad.pattern % bad.reason);
    }
  }
  return settings.is_url_blacklisted(url);
}
