#pragma once

#include <string>
#include <string_view>

namespace tls {

/// The whole HTTP response a browser gets, inside the TLS connection calmpage
/// terminated, when the origin `host` could not be reached securely: status 502, a
/// short HTML page naming the host and `reason`, both HTML-escaped, and
/// "Connection: close".
std::string bad_gateway_response(std::string_view host, std::string_view reason);

}  // namespace tls
