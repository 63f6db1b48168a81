#include "config/parent_proxy.hpp"

#include <openssl/evp.h>

#include <vector>

#include "http/ascii_text.hpp"
#include "http/host_name.hpp"

namespace upstream {

namespace {

constexpr std::string_view scheme = "http://";
constexpr char masked_password[] = "********";

std::string basic_credentials(const std::string& user_and_password) {
  std::vector<unsigned char> encoded(4 * ((user_and_password.size() + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(encoded.data(),
                                     reinterpret_cast<const unsigned char*>(user_and_password.data()),
                                     static_cast<int>(user_and_password.size()));
  return "Basic " + std::string(reinterpret_cast<const char*>(encoded.data()),
                                static_cast<std::size_t>(length));
}

/// Percent-encodes every byte that is not unreserved in a URL's user information.
std::string percent_encoded(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
  }
  return out;
}

}  // namespace

std::string parent_proxy::shown() const {
  const std::string credentials = user.empty() ? std::string()
                                               : percent_encoded(user) + ":" + masked_password + "@";
  return std::string(scheme) + credentials + authority();
}

std::optional<parent_proxy> parse_parent_proxy(std::string_view text, std::string& why) {
  if (text.substr(0, scheme.size()) != scheme) {
    why = "it must begin with http://";
    return std::nullopt;
  }
  text.remove_prefix(scheme.size());
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  parent_proxy parent;
  const std::size_t at = text.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view credentials = text.substr(0, at);
    const std::size_t colon = credentials.find(':');
    const auto user = http_text::percent_decoded(credentials.substr(0, colon), false);
    const auto password = http_text::percent_decoded(
        colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1),
        false);
    if (!user || !password || user->empty() || user->find(':') != std::string::npos) {
      why = "its user name or password is not written as user:password";
      return std::nullopt;
    }
    parent.user = *user;
    parent.password = *password;
    parent.authorization = basic_credentials(*user + ":" + *password);
    text.remove_prefix(at + 1);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !http_host::is_port(text.substr(colon + 1))) {
    why = "it must name a port (http://host:port)";
    return std::nullopt;
  }
  const std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const bool valid = bracketed ? http_host::is_ipv6_address(host.substr(1, host.size() - 2))
                               : http_host::is_dns_name(host) || http_host::is_ipv4_address(host);
  if (!valid) {
    why = "its host is neither a name nor an address";
    return std::nullopt;
  }
  parent.host = std::string(host);
  parent.port = std::string(text.substr(colon + 1));
  return parent;
}

std::string parent_proxy_setting(std::string_view address, std::string_view user,
                                 std::string_view password) {
  if (user.empty() || address.substr(0, scheme.size()) != scheme) return std::string(address);
  return std::string(scheme) + percent_encoded(user) + ":" + percent_encoded(password) + "@" +
         std::string(address.substr(scheme.size()));
}

std::string shown_parent_proxy_setting(const std::string& text) {
  if (text.empty()) return text;
  std::string why;
  if (const auto parent = parse_parent_proxy(text, why)) return parent->shown();
  return "(not usable: " + why + ")";
}

std::string tunnel_request(const std::string& target, const parent_proxy& parent) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!parent.authorization.empty())
    request += "Proxy-Authorization: " + parent.authorization + "\r\n";
  return request + "\r\n";
}

}  // namespace upstream
