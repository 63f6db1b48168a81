#pragma once
// The proxy a network may require between calmpage and the web: where it is and how to
// ask it for a tunnel. Its credentials go only into Proxy-Authorization, never into a log.
#include <optional>
#include <string>
#include <string_view>

namespace upstream {

struct parent_proxy {
  std::string host;  // a name or an address; an IPv6 address without brackets
  std::string port;
  /// The Proxy-Authorization value ("Basic …"), empty without credentials.
  std::string authorization;

  /// host:port as a log line may show it (IPv6 in brackets, no credentials).
  std::string authority() const;
};

/// Reads "http://host:port" or "http://user:password@host:port" (user and password
/// percent-encoded where they hold ':', '@' or '%'). Empty optional and `why` set when
/// the text is anything else.
std::optional<parent_proxy> parse_parent_proxy(std::string_view text, std::string& why);

/// The CONNECT request that asks `parent` for a tunnel to `target` ("host:port").
std::string tunnel_request(const std::string& target, const parent_proxy& parent);

}  // namespace upstream
