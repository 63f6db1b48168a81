// Relay through kernel pipes: large response bodies and tunnels move from one socket
// to the other without passing through the session's buffers. This is the one part of
// the session that needs both sockets to be plain TCP sockets; everything that can
// relay through the buffers instead does so whenever no pipe is available.
#include <cerrno>
#include <limits>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"

namespace asio = boost::asio;

splice_pipe* connection::pipe_for(std::unique_ptr<splice_pipe>& pipe) {
  if (pipe) return pipe.get();
  if (pipes_unavailable) return nullptr;
  pipe = splice_pipe::make();
  if (!pipe) {
    pipes_unavailable = true;
    quarn::log(quarn::error,
               boost::format("[%1%]No pipe for a zero-copy relay (%2%), using buffers.") % id %
                   boost::system::error_code(errno, boost::system::system_category()).message());
  }
  return pipe.get();
}

bool connection::splice_body(const exchange_ptr& ex) {
  if (browser_stream.secured() || server_stream.secured()) return false;  // TLS has no pipe
  const bool until_close = ex->response_length == -1;
  const std::int64_t owed = until_close ? 0 : ex->response_length - ex->body_received;
  // A body that fits in one buffer is done sooner by one read and one write.
  if (!until_close && owed <= static_cast<std::int64_t>(server_buffer.size())) return false;
  splice_pipe* pipe = pipe_for(server_to_browser_pipe);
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

bool connection::splice_tunnel(std::unique_ptr<splice_pipe>& pipe, asio::ip::tcp::socket& from,
                               asio::ip::tcp::socket& to) {
  if (browser_stream.secured() || server_stream.secured()) return false;  // TLS has no pipe
  splice_pipe* made = pipe_for(pipe);
  if (made == nullptr) return false;
  // A transfer without a limit ends only when a side closes or fails.
  made->async_splice(from, to, std::numeric_limits<std::size_t>::max(),
                     [this](std::size_t) { idle = false; },
                     next(&connection::handle_tunnel_spliced));
  return true;
}

void connection::handle_tunnel_spliced(const boost::system::error_code&, std::size_t, bool) {
  // Either side's close or failure ends the whole tunnel.
  close();
}
