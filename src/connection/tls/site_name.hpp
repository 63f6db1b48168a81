#pragma once

#include <string>
#include <string_view>

namespace tls {

/// A host as certificates name it.
struct site_name {
  /// Lower case; an IPv6 literal without its brackets.
  std::string text;
  /// An IPv4 or IPv6 literal rather than a DNS name.
  bool is_ip_address = false;
};

/// `host` as a CONNECT target names it (without the port; an IPv6 literal with or
/// without brackets). Throws std::invalid_argument for text that is neither an IP
/// literal nor made of the characters of a DNS name.
site_name parse_site_name(std::string_view host);

}  // namespace tls
