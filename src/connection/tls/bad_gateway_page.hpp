#pragma once

#include <string>
#include <string_view>

namespace tls {

/// The whole HTTP response a browser gets, inside the TLS connection calmpage
/// terminated, when the origin `host` could not be reached securely: status 502, a
/// short HTML page naming the host and `reason`, both HTML-escaped, and
/// "Connection: close".
std::string bad_gateway_response(std::string_view host, std::string_view reason);

/// The same 502 answer with the page's `heading` in place of the one naming the host.
std::string gateway_failure_response(std::string_view heading, std::string_view reason);

}  // namespace tls
