#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "support/test_certificates.hpp"

/// An HTTPS origin on `address` (127.0.0.1 unless told) at an ephemeral port, with its
/// own thread. It shows
/// `identity` (with `chain` after it), accepts TLS 1.2 or newer and http/1.1 through
/// ALPN, and answers every request head on a connection with `response`, keeping the
/// connection open until the client closes it (or ending it after the first response
/// as `after_response` says); after a "101" response it echoes every byte instead.
/// Records what clients did.
class tls_origin {
 public:
  /// What the origin does once its first response is out.
  enum class ending {
    keep_open,     ///< waits for further requests
    close_notify,  ///< ends TLS properly, then the connection
    cut,           ///< closes the connection with no close_notify
  };

  tls_origin(const test_identity& identity, std::string response,
             const std::vector<const test_identity*>& chain = {},
             ending after_response = ending::keep_open, const char* address = "127.0.0.1");
  ~tls_origin();

  tls_origin(const tls_origin&) = delete;
  tls_origin& operator=(const tls_origin&) = delete;

  unsigned short port() const { return port_; }

  /// Asks every client for a certificate from now on (call before any client comes):
  /// `required` ends the handshake of a client without one, `tls12_only` keeps to
  /// TLS 1.2, where that end comes within the client's own handshake.
  void ask_for_client_certificates(bool required, bool tls12_only);

  /// Speaks TLS 1.2 at most from now on, as many servers still do (call before any client
  /// comes).
  void keep_to_tls12();

  /// Handshakes that completed.
  int handshakes_completed() const;
  /// Waits (bounded) until `count` handshakes have completed; true if they did.
  bool wait_for_handshakes(int count,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  /// Connections whose client went away while the origin waited for a request.
  int clients_gone() const;
  /// Waits (bounded) until `count` clients have gone; true if they did.
  bool wait_for_clients_gone(int count,
                             std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  /// Every request head read, in order, over all connections.
  std::vector<std::string> request_heads() const;
  /// The server name (SNI) each completed handshake carried; "" for none.
  std::vector<std::string> server_names() const;
  /// The application protocols the last client offered through ALPN.
  std::vector<std::string> offered_protocols() const;

 private:
  void accept_next();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  static int select_protocol(SSL* ssl, const unsigned char** out, unsigned char* out_length,
                             const unsigned char* offered, unsigned int offered_length,
                             void* self);

  boost::asio::io_context io_{1};
  boost::asio::ssl::context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::string response_;
  ending after_response_;
  mutable std::mutex mutex_;
  int handshakes_ = 0;
  int clients_gone_ = 0;
  std::vector<std::string> heads_;
  std::vector<std::string> server_names_;
  std::vector<std::string> offered_;
  std::thread thread_;
};
