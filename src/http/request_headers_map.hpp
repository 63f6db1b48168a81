#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "http/headers_map.hpp"
#include "http/url_parts.hpp"

/// The head of a request a browser sends to the proxy: an absolute target for ordinary
/// methods, "host:port" for CONNECT.
class request_headers_map : public headers_map {
 public:
  /// Parses the whole head and takes the request line and target apart. False (with
  /// one error log line where there is a reason to give) when anything is wrong; for
  /// CONNECT, also when the target is not a DNS name, a dotted-quad IPv4 address or a
  /// bracketed IPv6 address followed by a port.
  bool parse(const std::string& buffer, const std::string& eol);
  /// Parses a head read inside an inspected tunnel to `host`:`port`: an origin-form
  /// target ("/path?query") whose host and port are the tunnel's, and whose `uri`
  /// becomes "https://host[:port]/path?query" (the port left out when it is 443).
  /// Any other target, a CONNECT included, is refused as `parse` refuses a bad head.
  bool parse_in_tunnel(const std::string& buffer, const std::string& eol,
                       const std::string& host, const std::string& port);
  /// Empties the head and the request-line parts.
  void clear();

  /// Third word of the request line, e.g. "HTTP/1.1".
  std::string version() const { return version_; }
  /// The request target as received.
  std::string uri() const { return uri_; }
  /// Path and query to request upstream, "/" when the target has no path.
  std::string path() const { return path_; }
  /// The method as received (case kept).
  std::string method() const { return method_; }
  /// Target host.
  std::string host() const { return host_; }
  /// Target port as text ("80" when an absolute target names none).
  std::string port() const { return port_; }

  /// Method is exactly "CONNECT".
  bool is_connect() const;

  /// What becomes of the browser's Accept-Encoding upstream: dropped (servers then
  /// answer uncompressed), kept as it is, or limited to the codings the proxy decodes.
  enum class accept_encoding_upstream { drop, keep, decodable_only };

  /// Writes the head as forwarded to the origin: origin-form request line, headers
  /// without proxy-* and with accept-encoding as `accept_encoding` says, empty line.
  /// Sent to a parent proxy instead (`parent_authorization` set, empty for a parent
  /// that asks for none), the request line takes the absolute form and the head the
  /// parent's own Proxy-Authorization when there is one.
  std::ostream& write_upstream_head(
      std::ostream& out,
      accept_encoding_upstream accept_encoding = accept_encoding_upstream::drop,
      const std::string* parent_authorization = nullptr) const;
  /// The absolute target as a parent proxy gets it: "http://host[:port]/path?query",
  /// the port left out when it is 80.
  std::string absolute_target() const;

  // Response-cache questions; defined beside the cache code.
  /// Method is exactly "GET".
  bool is_get() const;
  /// The key under which a response to this request is stored.
  std::string cache_key(const std::string& scheme) const;
  /// Whether the response stored for `stored` may answer this request.
  bool matches(const request_headers_map& stored) const;
  /// Freshness limit in seconds asked for by Cache-Control/Pragma, if any.
  std::optional<long> max_age() const;

 protected:
  std::string version_;
  std::string uri_;
  std::string path_;
  std::string method_;
  std::string host_;
  std::string port_;

 private:
  /// The head and request line, without reading the target.
  bool parse_head(const std::string& buffer, const std::string& eol);
  bool parse_connect_target();
  bool parse_absolute_target();
};
