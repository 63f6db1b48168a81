#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "connection/tls/certificate_authority.hpp"
#include "connection/tls/site_context_cache.hpp"

class settings;

namespace tls {

/// What inspecting HTTPS needs for the life of the process, made once at start-up
/// and shared by every session.
struct https_filtering_tools {
  std::shared_ptr<const certificate_authority> authority;
  /// Server side: the browser is answered with one of these, per host.
  std::shared_ptr<site_context_cache> sites;
  /// Client side: connections to origins, which it always verifies.
  std::shared_ptr<boost::asio::ssl::context> upstream;
};

/// With `https_filtering` on: the context for origins (trusting `upstream_trusted_cas`
/// too), the authority loaded from or created in `folder`, and the site contexts.
/// Null when the setting is off, or when either part is unusable: that is logged as
/// an error ending in "HTTPS filtering off.", written to `failure` (when given) for
/// the status page, and tunnels then stay untouched.
std::shared_ptr<const https_filtering_tools> prepare_https_filtering(
    const settings& values, const std::string& folder = ".", std::string* failure = nullptr);

}  // namespace tls
