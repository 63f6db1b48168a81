// Byte tunnel of a session: after a CONNECT (or a switch of protocols) the session
// writes its reply and hands both streams to a `tunnel` (tunnel.cpp), which copies
// bytes both ways, unchanged, until either side ends. Any failure or close on either
// side ends the tunnel, and the session, without a log line.
#include <utility>

#include <boost/asio/write.hpp>

#include "connection/connection.hpp"
#include "connection/tunnel.hpp"

namespace asio = boost::asio;

void connection::open_tunnel(const exchange_ptr& ex, std::string reply) {
  ex->request_text = std::move(reply);
  asio::async_write(browser_stream, asio::buffer(ex->request_text),
                    next(&connection::handle_tunnel_reply_written, ex));
}

void connection::handle_tunnel_reply_written(const exchange_ptr& ex,
                                             const boost::system::error_code& error,
                                             std::size_t) {
  if (!step_succeeded(error)) return;
  if (should_inspect(*ex)) {
    // Bytes that came with the CONNECT head are the tunnel's first: a TLS hello among
    // them is inspected like one that comes later.
    if (browser_pending.empty()) {
      await_client_hello(ex);
    } else {
      start_inspected_tunnel(ex, browser_pending);
    }
    return;
  }
  // Bytes the browser sent behind its request head go first.
  hand_over_to_tunnel(std::exchange(browser_pending, std::string()));
}

void connection::hand_over_to_tunnel(std::string to_server_first) {
  auto relay = std::make_shared<tunnel>(
      browser_stream, server_stream, browser_buffer, server_buffer, pipes,
      [self = shared_from_this()](const boost::system::error_code& error) {
        return self->step_succeeded(error);
      });
  relay->start(std::move(to_server_first));
}
