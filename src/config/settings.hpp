#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filters/filter.hpp"

/// Everything a user can configure, as config.xml holds it. What runs is made from a
/// value of it: compiled_settings (config/compiled_settings.hpp). Copies share the
/// filter objects.
class settings {
 public:
  settings() = default;
  settings(const settings&) = default;
  settings& operator=(const settings&) = default;
  virtual ~settings() = default;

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
  /// Hours for which a tunnel target whose inspection failed (the browser refused the
  /// proxy's certificate, the origin asked for a client certificate or could not be
  /// spoken to) passes untouched; 0 never learns one.
  unsigned learned_exemption_hours = 24;
  /// The proxy every connection goes through, "http://host:port" with an optional
  /// "user:password@" (Basic, percent-encoded); empty connects directly.
  std::string upstream_proxy;
};
