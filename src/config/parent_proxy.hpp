#pragma once
// The upstream_proxy setting read: the proxy a network may require between calmpage and
// the web, where it is and how to ask it for a tunnel. Its password goes only into
// Proxy-Authorization, never into a log line or a page: those show `shown()`.
#include <optional>
#include <string>
#include <string_view>

namespace upstream {

struct parent_proxy {
  /// As written: a name, a dotted IPv4 address, or an IPv6 address in brackets.
  std::string host;
  std::string port;
  /// Decoded; both empty without credentials.
  std::string user;
  std::string password;
  /// The Proxy-Authorization value ("Basic …"), empty without credentials.
  std::string authorization;

  /// host:port, as the CONNECT target and log lines write it.
  std::string authority() const { return host + ":" + port; }
  /// The setting as pages and log lines may show it: the password masked.
  std::string shown() const;
};

/// Reads "http://host:port" or "http://user:password@host:port" (user and password
/// percent-encoded where they hold ':', '@' or '%'). Empty optional and `why` set when
/// the text is anything else; `why` never quotes the text.
std::optional<parent_proxy> parse_parent_proxy(std::string_view text, std::string& why);

/// The setting's text for the parent at `address` ("http://host:port") with `user` and
/// `password` (none when `user` is empty), percent-encoded where they need it.
std::string parent_proxy_setting(std::string_view address, std::string_view user,
                                 std::string_view password);

/// The setting `text` as a page may show it: masked, or why it cannot be used.
std::string shown_parent_proxy_setting(const std::string& text);

/// The CONNECT request that asks `parent` for a tunnel to `target` ("host:port").
std::string tunnel_request(const std::string& target, const parent_proxy& parent);

}  // namespace upstream
