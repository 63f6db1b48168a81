// Byte tunnel of a session: after a CONNECT (or a switch of protocols) the session
// copies bytes both ways, unchanged, until either side ends. Each direction moves
// through its own pipe where one can be made (connection_splice.cpp), through a buffer
// otherwise. Any failure or close on either side ends the tunnel without a log line.
#include <boost/asio/write.hpp>

#include "connection/connection.hpp"

namespace asio = boost::asio;

namespace {

/// A read of nothing is the peer's close.
boost::system::error_code end_at_zero(const boost::system::error_code& error, std::size_t bytes) {
  return error || bytes != 0 ? error : make_error_code(asio::error::eof);
}

}  // namespace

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
    await_client_hello(ex);
    return;
  }
  // The server's bytes are read only now, so they can never overtake the reply.
  read_tunnel_server();
  if (browser_pending.empty()) {
    read_tunnel_browser();
    return;
  }
  // Bytes the browser sent behind its request head go first; the write holds the
  // exchange whose text carries them.
  ex->request_text.swap(browser_pending);
  browser_pending.clear();
  asio::async_write(server_stream, asio::buffer(ex->request_text),
                    [self = shared_from_this(), ex](const boost::system::error_code& error,
                                                    std::size_t bytes) {
                      self->handle_tunnel_server_write(error, bytes);
                    });
}

void connection::read_tunnel_server() {
  if (splice_tunnel(server_to_browser_pipe, server_socket, browser_socket)) return;
  server_stream.async_read_some(
      server_buffer.buffer(),
      next(&connection::handle_tunnel_server_read));
}

void connection::read_tunnel_browser() {
  if (splice_tunnel(browser_to_server_pipe, browser_socket, server_socket)) return;
  browser_stream.async_read_some(
      browser_buffer.buffer(),
      next(&connection::handle_tunnel_browser_read));
}

void connection::handle_tunnel_server_read(const boost::system::error_code& error,
                                           std::size_t bytes) {
  if (!step_succeeded(end_at_zero(error, bytes))) return;
  asio::async_write(browser_stream, server_buffer.buffer(bytes),
                    next(&connection::handle_tunnel_browser_write));
}

void connection::handle_tunnel_browser_write(const boost::system::error_code& error,
                                             std::size_t) {
  if (!step_succeeded(error)) return;
  read_tunnel_server();
}

void connection::handle_tunnel_browser_read(const boost::system::error_code& error,
                                            std::size_t bytes) {
  if (!step_succeeded(end_at_zero(error, bytes))) return;
  asio::async_write(server_stream, browser_buffer.buffer(bytes),
                    next(&connection::handle_tunnel_server_write));
}

void connection::handle_tunnel_server_write(const boost::system::error_code& error,
                                            std::size_t) {
  if (!step_succeeded(error)) return;
  read_tunnel_browser();
}
