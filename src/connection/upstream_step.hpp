#pragma once
// Upstream side of a session: re-using or opening the connection to the origin server,
// and forwarding the request head and body. A CONNECT's connection opens a tunnel; a
// request inside an inspected tunnel gets TLS over its new connection first; an origin
// that cannot be reached leaves the cache to answer, when it can.

#include <cstddef>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"

class cache_answer;
class filtering_step;
class inspection_step;
class parent_proxy_step;
class response_step;
class tunnel_entry;

class upstream_step {
 public:
  upstream_step(session_core& session, response_step& response, cache_answer& cached,
                inspection_step& inspection, tunnel_entry& tunnels, filtering_step& filtering,
                parent_proxy_step& parents)
      : session(session),
        response(response),
        cached(cached),
        inspection(inspection),
        tunnels(tunnels),
        filtering(filtering),
        parents(parents) {}

  /// Sends the request over the kept upstream connection when it goes to the same
  /// host and port, and over a new one otherwise.
  void connect_to_server(const session_core::exchange_ptr& ex);
  /// Sends the request over a connection that has just been made (and secured).
  void send_on_new_connection(const session_core::exchange_ptr& ex);
  /// Sends the request again on a fresh connection when the kept one turned out to be
  /// closed by the server (`error`); false when that is no remedy.
  bool resend_on_fresh_connection(const session_core::exchange_ptr& ex,
                                  const boost::system::error_code& error);
  /// Goes on once the connection reaches the target: directly, or through the tunnel
  /// the parent proxy opened to it.
  void connected_to_target(const session_core::exchange_ptr& ex);

 private:
  void resolve_and_connect(const session_core::exchange_ptr& ex);
  void handle_resolve(const session_core::exchange_ptr& ex, const boost::system::error_code& error,
                      host_resolver::endpoints found);
  /// Races connections to `addresses` (in the order given); the first made carries on.
  void connect_to(const session_core::exchange_ptr& ex,
                  std::vector<boost::asio::ip::tcp::endpoint> addresses);
  void handle_connect(const session_core::exchange_ptr& ex, const boost::system::error_code& error,
                      boost::asio::ip::tcp::socket connected,
                      const boost::asio::ip::tcp::endpoint& address);
  void forward_request(const session_core::exchange_ptr& ex);
  void send_request_text(const session_core::exchange_ptr& ex);
  void handle_server_write_request(const session_core::exchange_ptr& ex,
                                   const boost::system::error_code& error, std::size_t bytes);
  void handle_server_write_post(const session_core::exchange_ptr& ex, bool first,
                                const boost::system::error_code& error, std::size_t bytes);
  void read_browser_body(const session_core::exchange_ptr& ex);
  void handle_browser_read_post_body(const session_core::exchange_ptr& ex,
                                     const boost::system::error_code& error, std::size_t bytes);

  session_core& session;
  response_step& response;
  cache_answer& cached;
  inspection_step& inspection;
  tunnel_entry& tunnels;
  filtering_step& filtering;
  parent_proxy_step& parents;
};
