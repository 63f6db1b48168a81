#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

/// A browser for tests of tunnels: asks a proxy on 127.0.0.1 for a CONNECT tunnel, then
/// speaks plain bytes or TLS inside it. Every wait has a deadline.
class tls_test_client {
 public:
  using milliseconds = std::chrono::milliseconds;
  static constexpr milliseconds default_limit{5000};

  /// Connects to the proxy at 127.0.0.1:`proxy_port` and sends a CONNECT for `target`
  /// ("host:port"); `connect_reply` holds the reply head.
  tls_test_client(unsigned short proxy_port, const std::string& target);

  tls_test_client(const tls_test_client&) = delete;
  tls_test_client& operator=(const tls_test_client&) = delete;

  const std::string& connect_reply() const { return connect_reply_; }

  /// A TLS handshake inside the tunnel, trusting only the PEM certificates in
  /// `ca_file`, checking that the certificate names `host` (an IP literal here), and
  /// offering http/1.1 and h2 through ALPN. "" when it succeeded, the reason otherwise.
  std::string handshake(const std::string& ca_file, const std::string& host);
  /// The protocol agreed through ALPN; "" for none.
  std::string agreed_protocol() const;

  /// Writes all of `bytes` (through TLS once it is up); false on error or timeout.
  bool send(const std::string& bytes);
  /// Reads through the next "\r\n\r\n"; "" on error or timeout.
  std::string read_head();
  /// Exactly `count` bytes; fewer on error or timeout.
  std::string read_exactly(std::size_t count);
  /// A response head and its Content-Length body.
  std::string read_response();
  /// Everything until the peer closes (or the time runs out); `end` tells how it ended.
  std::string read_until_eof();
  /// Closes the connection at once, with no close_notify inside TLS.
  void close_without_close_notify();
  /// How the last `read_until_eof` ended: asio::error::eof after the peer's close_notify
  /// (or a plain close before TLS), asio::ssl::error::stream_truncated after a close
  /// without it, asio::error::connection_reset after a reset.
  boost::system::error_code end() const { return end_; }

 private:
  template <class Operation>
  void run(Operation operation);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  boost::asio::ssl::context context_{boost::asio::ssl::context::tls_client};
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  std::string buffer_;
  std::string connect_reply_;
  boost::system::error_code end_;
};
