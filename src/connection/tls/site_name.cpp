/*
 * Turns the host of a CONNECT target into the text certificates and exemption keys use: brackets
 * stripped, lower case, no final dot. parse_site_name also validates it and tells IP literals from
 * DNS names; normalized_tunnel_target only rewrites and always adds a port.
 */
#include "connection/tls/site_name.hpp"

#include <stdexcept>

#include "http/ascii_text.hpp"
#include "http/host_name.hpp"

namespace tls {
namespace {

std::string_view without_brackets(std::string_view host) {
  // Only a matching pair is removed: "[::1]" gives "::1", while "[::1" stays as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string_view without_final_dot(std::string_view host) {
  // Removes a single final dot only.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

}  // namespace

site_name parse_site_name(std::string_view host) {
  const std::string_view bare = without_brackets(host);
  site_name site;
  // IP literals are tested first and only change case, e.g. hex digits of an IPv6 address.
  if (http_host::is_ipv4_address(bare) || http_host::is_ipv6_address(bare)) {
    site.text = http_text::to_lower(std::string(bare));
    site.is_ip_address = true;
    return site;
  }
  // Nothing but a DNS name reaches a certificate: no wildcard, no separator.
  if (!http_host::is_dns_name(bare)) {
    throw std::invalid_argument("not a host name: " + std::string(host));
  }
  site.text = http_text::to_lower(std::string(without_final_dot(bare)));
  return site;
}

std::string normalized_tunnel_target(std::string_view host, std::string_view port) {
  const std::string_view bare = without_brackets(host);
  const std::string name = http_text::to_lower(std::string(without_final_dot(bare)));
  // A colon left after stripping brackets marks IPv6, which gets its brackets back so the port's
  // colon stays unambiguous.
  const bool ipv6 = bare.find(':') != std::string_view::npos;
  std::string_view digits = port.empty() ? std::string_view("443") : port;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return (ipv6 ? "[" + name + "]" : name) + ":" + std::string(digits);
}

}  // namespace tls
