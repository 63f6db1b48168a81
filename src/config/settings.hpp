#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/regex_cache.hpp"
#include "filters/filter.hpp"

/// Everything a user can configure. One object is loaded at start-up and then
/// read by every session at once; only the two pattern caches change later,
/// each filled once on first use. Copies share the filter objects.
class settings {
 public:
  settings() = default;
  settings(const settings&) = default;
  settings& operator=(const settings&) = default;
  virtual ~settings() = default;

  /// `user_agent_whitelist_for_filtering`, compiled on first use.
  regex_cache user_agent_whitelist_regexes;
  /// `url_blacklist`, compiled on first use.
  regex_cache url_blacklist_regexes;
  /// `https_filtering_exempt`, compiled on first use without its invalid patterns.
  regex_cache https_filtering_exempt_regexes;

  /// Master switch of response filtering.
  bool use_fetching = false;
  /// The main filter list, run over every filtered page in order.
  std::vector<std::shared_ptr<filter>> filters;
  /// Client addresses (text form) allowed to connect; empty admits everyone.
  std::vector<std::string> incoming_whitelist;
  /// Filters run only when the main list changed the page.
  std::vector<std::shared_ptr<filter>> filters_append_on_match;
  /// Patterns; a browser whose User-Agent matches one gets filtered pages.
  std::vector<std::string> user_agent_whitelist_for_filtering;
  /// Patterns; a request whose URL matches one is refused.
  std::vector<std::string> url_blacklist;
  /// Inspect CONNECT tunnels whose client speaks TLS.
  bool https_filtering = false;
  /// Patterns; a CONNECT target ("host:port") matching one is tunnelled untouched.
  std::vector<std::string> https_filtering_exempt;
  /// A PEM file of certificate authorities trusted for origin servers on top of the
  /// system's trust store; empty for none.
  std::string upstream_trusted_cas;
  /// Keep the browser's Accept-Encoding for responses that are not filtered, and ask
  /// for the codings the proxy decodes for those that may be; off drops it always.
  bool forward_accept_encoding = false;

  /// True when a pattern of `user_agent_whitelist_for_filtering` is found in
  /// `user_agent`. Throws boost::xpressive::regex_error for an invalid pattern.
  bool is_user_agent_whitelisted(const std::string& user_agent) const;

  /// True when a pattern of `url_blacklist` is found in `url`. Throws
  /// boost::xpressive::regex_error for an invalid pattern.
  bool is_url_blacklisted(const std::string& url) const;

  /// True when a pattern of `https_filtering_exempt` is found in `connect_target`
  /// ("host:port"). Never throws: an invalid pattern is logged once and never matches.
  bool is_https_filtering_exempt(const std::string& connect_target) const;
};
