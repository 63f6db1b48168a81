#pragma once

#include <string_view>

// Hosts and ports as a CONNECT target names them. Only what DNS or an address can
// mean passes: anything else might be read differently by the resolver, the
// certificate checks and the exemption patterns.
namespace http_host {

/// A DNS name: labels of 1 to 63 letters, digits, hyphens and underscores, none beginning
/// or ending with a hyphen or an underscore, at most 253 characters in all, one final dot allowed. A last label
/// that is a number (decimal, or hexadecimal after "0x") is refused: resolvers read
/// such names ("127.1", "0x7f.1") as addresses.
bool is_dns_name(std::string_view name);

/// An IPv4 address in dotted-quad form ("127.0.0.1").
bool is_ipv4_address(std::string_view text);

/// An IPv6 address without brackets ("::1"); no zone.
bool is_ipv6_address(std::string_view text);

/// A CONNECT target's host: a DNS name, an IPv4 address, or an IPv6 address in brackets.
bool is_target_host(std::string_view host);

/// A port: 1 to 5 digits naming 1 to 65535.
bool is_port(std::string_view port);

}  // namespace http_host
