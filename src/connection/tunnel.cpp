#include "connection/tunnel.hpp"

#include <limits>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "connection/session_core.hpp"

namespace asio = boost::asio;

namespace {

/// A read of nothing is the peer's close.
boost::system::error_code end_at_zero(const boost::system::error_code& error, std::size_t bytes) {
  return error || bytes != 0 ? error : make_error_code(asio::error::eof);
}

}  // namespace

tunnel::tunnel(session_stream& browser, session_stream& server, session_buffer& browser_buffer,
               session_buffer& server_buffer, relay_pipes& pipes, step_type step)
    : browser_end{browser},
      server_end{server},
      browser_buffer(browser_buffer),
      server_buffer(server_buffer),
      pipes(pipes),
      step(std::move(step)) {}

void tunnel::take_over(session_core& session, std::string to_server_first) {
  auto relay = std::make_shared<tunnel>(
      session.browser_stream, session.server_stream, session.browser_buffer, session.server_buffer,
      session.pipes, [self = session.shared_from_this()](const boost::system::error_code& error) {
        return self->step_succeeded(error);
      });
  relay->pump_both_ways(std::move(to_server_first));
}

void tunnel::pump_both_ways(std::string to_server_first) {
  // The server's bytes are read only now, so they can never overtake the reply.
  pump_to_browser();
  if (to_server_first.empty()) {
    pump_to_server();
    return;
  }
  first_bytes = std::move(to_server_first);
  asio::async_write(
      server_end, asio::buffer(first_bytes),
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
        if (!self->step(error)) return;
        self->pump_to_server();
      });
}

void tunnel::pump_to_browser() {
  if (pump_through(pipes_allowed() ? pipes.server_to_browser() : nullptr, server_end,
                   browser_end)) {
    return;
  }
  relay(server_end, browser_end, server_buffer, &tunnel::pump_to_browser);
}

void tunnel::pump_to_server() {
  if (pump_through(pipes_allowed() ? pipes.browser_to_server() : nullptr, browser_end,
                   server_end)) {
    return;
  }
  relay(browser_end, server_end, browser_buffer, &tunnel::pump_to_server);
}

bool tunnel::pipes_allowed() const { return !browser_end.secured() && !server_end.secured(); }

bool tunnel::pump_through(splice_pipe* pipe, session_stream& from, session_stream& to) {
  if (pipe == nullptr) return false;
  // A transfer without a limit ends only when a side closes or fails, and either ends
  // the whole tunnel.
  pipe->async_splice(
      from.socket(), to.socket(), std::numeric_limits<std::size_t>::max(),
      [this](std::size_t) { step({}); },
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t, bool) {
        self->step(error ? error : make_error_code(asio::error::eof));
      });
  return true;
}

void tunnel::relay(session_stream& from, session_stream& to, session_buffer& buffer,
                   void (tunnel::*again)()) {
  from.async_read_some(
      buffer.buffer(), [self = shared_from_this(), &to, &buffer, again](
                           const boost::system::error_code& error, std::size_t bytes) {
        if (!self->step(end_at_zero(error, bytes))) return;
        asio::async_write(to, buffer.buffer(bytes),
                          [self, again](const boost::system::error_code& error, std::size_t) {
                            if (!self->step(error)) return;
                            ((*self).*again)();
                          });
      });
}
