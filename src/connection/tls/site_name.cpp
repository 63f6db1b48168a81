#include "connection/tls/site_name.hpp"

#include <arpa/inet.h>

#include <stdexcept>

namespace tls {
namespace {

bool is_ip_literal(const std::string& text) {
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool is_dns_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

site_name parse_site_name(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  site_name site;
  site.text.reserve(host.size());
  for (char c : host) site.text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

  if (is_ip_literal(site.text)) {
    site.is_ip_address = true;
    return site;
  }
  // Nothing but a DNS name reaches a certificate: no wildcard, no separator.
  bool valid = !site.text.empty() && site.text.size() <= 253 && site.text.front() != '.';
  for (char c : site.text) valid = valid && is_dns_character(c);
  if (!valid) throw std::invalid_argument("not a host name: " + std::string(host));
  return site;
}

}  // namespace tls
