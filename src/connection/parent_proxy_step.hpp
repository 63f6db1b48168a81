#pragma once
// A tunnel through the parent proxy: on the connection just made to it, the session
// sends CONNECT host:port (with the parent's credentials), reads the parent's reply head
// and, on 2xx, goes on as if it had connected to the target itself. The reply is read
// no further than its head, so whatever the parent sends after it stays in the socket
// for the tunnel or the TLS handshake. A parent that cannot be reached or refuses is
// answered with a 502 page saying so, and one log line that never holds its password.

#include <cstddef>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"
#include "config/parent_proxy.hpp"

class parent_proxy_step {
 public:
  /// `tunnel_open` takes the exchange once the parent has opened the tunnel.
  parent_proxy_step(session_core& session, session_core::exchange_handler tunnel_open)
      : session(session), tunnel_open(std::move(tunnel_open)) {}

  /// Asks `parent`, connected on the session's server socket, for a tunnel to `target`
  /// ("host:port").
  void open_tunnel(const session_core::exchange_ptr& ex, const upstream::parent_proxy& parent,
                   const std::string& target);
  /// Logs why `parent` failed the exchange's request and answers the browser with the
  /// 502 page; the session ends.
  void fail(const session_core::exchange_ptr& ex, const upstream::parent_proxy& parent,
            const std::string& reason);
  /// Logs that the upstream_proxy setting cannot be used and answers the browser with
  /// the 502 page: nothing goes out directly while a parent is asked for.
  void refuse_unusable(const session_core::exchange_ptr& ex);

 private:
  void handle_request_written(const session_core::exchange_ptr& ex,
                              const upstream::parent_proxy& parent,
                              const boost::system::error_code& error, std::size_t bytes);
  void await_reply(const session_core::exchange_ptr& ex, const upstream::parent_proxy& parent);
  void handle_reply_readable(const session_core::exchange_ptr& ex,
                             const upstream::parent_proxy& parent,
                             const boost::system::error_code& error);
  void judge_reply(const session_core::exchange_ptr& ex, const upstream::parent_proxy& parent);

  session_core& session;
  session_core::exchange_handler tunnel_open;
};
