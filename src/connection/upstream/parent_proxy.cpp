#include "connection/upstream/parent_proxy.hpp"

#include <openssl/evp.h>

#include <vector>

#include "http/host_name.hpp"

namespace upstream {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string basic_credentials(const std::string& user_and_password) {
  std::vector<unsigned char> encoded(4 * ((user_and_password.size() + 2) / 3) + 1);
  const int length = EVP_EncodeBlock(encoded.data(),
                                     reinterpret_cast<const unsigned char*>(user_and_password.data()),
                                     static_cast<int>(user_and_password.size()));
  return "Basic " + std::string(reinterpret_cast<const char*>(encoded.data()),
                                static_cast<std::size_t>(length));
}

}  // namespace

std::string parent_proxy::authority() const {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::optional<parent_proxy> parse_parent_proxy(std::string_view text, std::string& why) {
  constexpr std::string_view scheme = "http://";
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
    const auto user = percent_decoded(credentials.substr(0, colon));
    const auto password = percent_decoded(
        colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1));
    if (!user || !password || user->empty() || user->find(':') != std::string::npos) {
      why = "its user name or password is not written as user:password";
      return std::nullopt;
    }
    parent.authorization = basic_credentials(*user + ":" + *password);
    text.remove_prefix(at + 1);
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || !http_host::is_port(text.substr(colon + 1))) {
    why = "it must name a port (http://host:port)";
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  const bool valid = bracketed ? http_host::is_ipv6_address(host)
                               : http_host::is_dns_name(host) || http_host::is_ipv4_address(host);
  if (!valid) {
    why = "its host is neither a name nor an address";
    return std::nullopt;
  }
  parent.host = std::string(host);
  parent.port = std::string(text.substr(colon + 1));
  return parent;
}

std::string tunnel_request(const std::string& target, const parent_proxy& parent) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!parent.authorization.empty())
    request += "Proxy-Authorization: " + parent.authorization + "\r\n";
  return request + "\r\n";
}

}  // namespace upstream
