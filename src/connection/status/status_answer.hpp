#pragma once

#include <string>

#include "connection/status/proxy_activity.hpp"

class settings;
struct proxy_state;
namespace tls {
class certificate_authority;
}

namespace status {

/// The reserved name the proxy answers for itself: `.invalid` is never a real site,
/// and a browser with a proxy set sends it to the proxy without looking it up.
inline constexpr const char* status_host = "calmpage.invalid";

/// Whether a request for `host` is the proxy's own (any case, a final dot allowed).
bool is_status_host(const std::string& host);

/// The version the page and status.json name.
std::string proxy_version();

/// What an answer is made from.
struct answer_source {
  const proxy_activity& activity;
  const settings& values;
  /// The authority whose certificate is offered; null when HTTPS filtering is off.
  const tls::certificate_authority* authority = nullptr;
  /// The listener's bounds and why HTTPS filtering failed, when known.
  const proxy_state* state = nullptr;
};

/// The whole response to `method` `path` on the status host: the page at "/", the
/// counters at "/status.json", the authority's certificate at "/calmpage-ca.pem" (when
/// HTTPS filtering is on), 404 for any other path and 405 for methods other than GET
/// and HEAD (a HEAD gets the head alone). Every answer has a Content-Length and
/// Cache-Control: no-store, X-Frame-Options: DENY and `answer_security_policy`;
/// `keep_alive` false adds Connection: close. A query is
/// ignored: nothing on the page changes anything.
std::string status_response(const std::string& method, const std::string& path,
                            const answer_source& source, bool keep_alive);

/// One answer on the status host: `status_line` ("200 OK"), Content-Type and
/// Content-Length, Cache-Control: no-store, X-Content-Type-Options: nosniff,
/// X-Frame-Options: DENY, `policy` as the Content-Security-Policy, `extra_headers`
/// (each ending in CR LF), Connection: close unless `keep_alive`; then the body unless
/// `head_only`.
std::string answer_text(const std::string& status_line, const std::string& content_type,
                        const std::string& body, const std::string& policy,
                        const std::string& extra_headers, bool keep_alive, bool head_only);

/// The short refusal of a tunnel to the status host (it has nothing to tunnel to);
/// the connection closes after it.
std::string status_tunnel_refusal();

}  // namespace status
