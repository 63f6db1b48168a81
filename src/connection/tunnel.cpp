#include "connection/tunnel.hpp"

#include <limits>
#include <mutex>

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

tunnel::tunnel(ends handed)
    : browser_end(std::move(handed.browser)),
      server_end(std::move(handed.server)),
      browser_buffer(std::move(handed.browser_buffer)),
      server_buffer(std::move(handed.server_buffer)),
      pipes(std::move(handed.pipes)),
      seat(std::move(handed.seat)),
      timer(browser_end->get_executor(), idle) {
  timer.resume(handed.idle);
}

void tunnel::take_over(session_core& session, std::string to_server_first) {
  const session_timeouts::idle_limit idle = session.hand_over();
  auto relay = std::make_shared<tunnel>(ends{std::move(session.browser_stream),
                                             std::move(session.server_stream),
                                             std::move(session.browser_buffer),
                                             std::move(session.server_buffer),
                                             std::move(session.pipes), idle, session.seat});
  relay->pump_both_ways(std::move(to_server_first));
}

void tunnel::pump_both_ways(std::string to_server_first) {
  timer.wait([self = shared_from_this()] { self->close(); });
  // The server's bytes are read only now, so they can never overtake the reply.
  pump_to_browser();
  if (to_server_first.empty()) {
    pump_to_server();
    return;
  }
  first_bytes = std::move(to_server_first);
  asio::async_write(
      *server_end, asio::buffer(first_bytes),
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
        if (!self->step_succeeded(error)) return;
        self->pump_to_server();
      });
}

bool tunnel::step_succeeded(const boost::system::error_code& error) {
  if (closed) return false;
  if (error) {
    close();
    return false;
  }
  idle = false;
  return true;
}

void tunnel::close() {
  if (closed) return;
  std::lock_guard<std::mutex> guard(session_seat::teardown_lock());
  if (closed) return;
  closed = true;

  timer.stop();
  server_end->close();
  if (browser_end->secured()) {
    browser_end->reset();
  } else {
    browser_end->close();
  }
}

void tunnel::pump_to_browser() {
  if (pump_through(pipes_allowed() ? pipes.server_to_browser() : nullptr, *server_end,
                   *browser_end)) {
    return;
  }
  relay(*server_end, *browser_end, server_buffer, &tunnel::pump_to_browser);
}

void tunnel::pump_to_server() {
  if (pump_through(pipes_allowed() ? pipes.browser_to_server() : nullptr, *browser_end,
                   *server_end)) {
    return;
  }
  relay(*browser_end, *server_end, browser_buffer, &tunnel::pump_to_server);
}

bool tunnel::pipes_allowed() const { return !browser_end->secured() && !server_end->secured(); }

bool tunnel::pump_through(splice_pipe* pipe, session_stream& from, session_stream& to) {
  if (pipe == nullptr) return false;
  // A transfer without a limit ends only when a side closes or fails, and either ends
  // the whole tunnel.
  pipe->async_splice(
      from.socket(), to.socket(), std::numeric_limits<std::size_t>::max(),
      [this](std::size_t) { step_succeeded({}); },
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t, bool) {
        self->step_succeeded(error ? error : make_error_code(asio::error::eof));
      });
  return true;
}

void tunnel::relay(session_stream& from, session_stream& to, session_buffer& buffer,
                   void (tunnel::*again)()) {
  from.async_read_some(
      buffer.buffer(), [self = shared_from_this(), &to, &buffer, again](
                           const boost::system::error_code& error, std::size_t bytes) {
        if (!self->step_succeeded(end_at_zero(error, bytes))) return;
        asio::async_write(to, buffer.buffer(bytes),
                          [self, again](const boost::system::error_code& error, std::size_t) {
                            if (!self->step_succeeded(error)) return;
                            ((*self).*again)();
                          });
      });
}
