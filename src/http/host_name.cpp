/*
 * Checks the host and port text of a CONNECT target. Character and label tests feed is_dns_name,
 * which walks dot-separated labels and refuses a number as the last one, while address forms are
 * left to inet_pton. is_target_host tries IPv6 only inside square brackets, and otherwise tries
 * IPv4 and then DNS.
 */
#include "http/host_name.hpp"

#include <arpa/inet.h>

#include <string>

namespace http_host {
namespace {

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Letters, digits and hyphens, as host names are written, plus the underscore inside a
// label: some real sites' names have one and browsers reach them, so refusing it would
// break those sites; no label may start or end with either.
bool is_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  for (char end : {label.front(), label.back()}) {
    if (end == '-' || end == '_') return false;
  }
  for (char c : label) {
    if (!is_letter_or_digit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_number(std::string_view label) {
  // A bare "0x" counts as a number too, because the hex loop runs over nothing and returns true.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (char c : label.substr(2)) {
      if (!is_hex_digit(c)) return false;
    }
    return true;
  }
  for (char c : label) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool converts(int family, std::string_view text) {
  unsigned char address[16];
  // inet_pton needs a NUL-terminated string, hence the copy; 16 bytes hold either family's
  // address, and only a return of 1 means the text parsed.
  return inet_pton(family, std::string(text).c_str(), address) == 1;
}

}  // namespace

bool is_dns_name(std::string_view name) {
  // The single final dot is dropped before the 253 limit is checked, so "example.com." passes as
  // "example.com".
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = name.find('.', start);
    last = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_label(last)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !is_number(last);
}

bool is_ipv4_address(std::string_view text) { return converts(AF_INET, text); }

bool is_ipv6_address(std::string_view text) {
  return text.find('%') == std::string_view::npos && converts(AF_INET6, text);
}

bool is_target_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return is_ipv6_address(host.substr(1, host.size() - 2));
  }
  return is_ipv4_address(host) || is_dns_name(host);
}

bool is_port(std::string_view port) {
  // Five digits at most keep value below 100000, so the sum cannot overflow; leading zeros pass
  // ("00080" reads as 80), while "0" fails the range check.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace http_host
