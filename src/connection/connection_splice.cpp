// Relay of a large response body through a kernel pipe: it moves from one socket to the
// other without passing through the session's buffers (a tunnel's pipes are pumped by
// the tunnel itself). Both sockets must be plain TCP; whatever has no pipe relays
// through the buffers instead.
#include <limits>

#include "connection/connection.hpp"

namespace asio = boost::asio;

bool connection::splice_body(const exchange_ptr& ex) {
  if (browser_stream.secured() || server_stream.secured()) return false;  // TLS has no pipe
  const bool until_close = ex->response_length == -1;
  const std::int64_t owed = until_close ? 0 : ex->response_length - ex->body_received;
  // A body that fits in one buffer is done sooner by one read and one write.
  if (!until_close && owed <= static_cast<std::int64_t>(server_buffer.size())) return false;
  splice_pipe* pipe = pipes.server_to_browser();
  if (pipe == nullptr) return false;
  std::size_t most = std::numeric_limits<std::size_t>::max();
  if (!until_close && static_cast<std::uint64_t>(owed) < most) most = static_cast<std::size_t>(owed);
  // The whole rest of the body in one transfer. Capturing this is safe: the transfer's
  // handler holds the session (and the exchange) for as long as the transfer runs.
  exchange* counted = ex.get();
  pipe->async_splice(
      server_socket, browser_socket, most,
      [this, counted](std::size_t bytes) {
        idle = false;
        counted->body_received += static_cast<std::int64_t>(bytes);
      },
      next(&connection::handle_server_body_spliced, ex));
  return true;
}

void connection::handle_server_body_spliced(const exchange_ptr& ex,
                                            const boost::system::error_code& error, std::size_t,
                                            bool while_writing) {
  // The server's close is no failure while reading: it ends a body of unknown length
  // (and cuts a counted one short, which the check below then finds).
  const bool server_closed = error == asio::error::eof && !while_writing;
  if (!step_succeeded(server_closed ? boost::system::error_code() : error,
                      while_writing ? &session_step::server_body_spliced_send
                                    : &session_step::server_body_spliced)) {
    return;
  }
  if (server_closed) {
    ex->response_done = true;
    keep_alive = false;
  }
  // Every byte moved is with the browser (counted as it went): on as after a write.
  handle_browser_write(ex, boost::system::error_code(), 0);
}
