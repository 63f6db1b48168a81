#pragma once

#include <string>
#include <string_view>

namespace tls {

/// A host as certificates name it.
struct site_name {
  /// Lower case, without a final dot; an IPv6 literal without its brackets.
  std::string text;
  /// An IPv4 or IPv6 literal rather than a DNS name.
  bool is_ip_address = false;
};

/// `host` as a CONNECT target names it (without the port; an IPv6 literal with or
/// without brackets). Throws std::invalid_argument for text that is neither an IP
/// literal nor a DNS name (see http_host::is_dns_name).
site_name parse_site_name(std::string_view host);

/// A CONNECT target as the exemption patterns see it, whatever way the browser wrote
/// it: "host:port" with the host in lower case and without a final dot, an IPv6
/// literal in brackets, and the port always written (443 when none was given).
std::string normalized_tunnel_target(std::string_view host, std::string_view port);

}  // namespace tls
