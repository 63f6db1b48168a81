/*
 * Holds the plumbing every step of a session shares: the constructor puts both streams and the
 * inactivity timer on one strand, and every completion handler opens through `step_succeeded`.
 * Teardown has two exits. `close` shuts both streams once, under a process-wide lock. `hand_over`
 * only marks the session closed, so that a tunnel can keep the streams. A whole response or a
 * refusal ends through `end_after_response`, which sends TLS close_notify first when the browser
 * side is secured.
 */
#include "connection/session_core.hpp"

#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/page/file_fetcher.hpp"

namespace asio = boost::asio;

namespace {

// Shared by sessions on every thread; `fetch_add` gives each session a distinct id, counting up
// from 0.
std::atomic<int> session_counter{0};

}  // namespace

// Initialisation follows declaration order. Each stream must be built before the socket reference
// taken from it, and `idle` before the timer that is handed it.
session_core::session_core(asio::io_context& io_context, const settings_publisher& settings_source,
                           host_resolver& resolver, asio::io_context::executor_type filter_executor,
                           std::chrono::nanoseconds inline_filter_slice,
                           const session_timeouts& timeouts, status::proxy_activity& activity)
    : strand(asio::make_strand(io_context)),
      browser_stream(std::make_unique<session_stream>(strand)),
      browser_socket(browser_stream->socket()),
      server_stream(std::make_unique<session_stream>(strand)),
      server_socket(server_stream->socket()),
      resolver{resolver},
      filter_executor(filter_executor),
      inline_filter_slice(inline_filter_slice),
      settings_source(settings_source),
      activity{activity},
      timeouts{timeouts},
      id(session_counter.fetch_add(1)),
      pipes(id),
      timer(strand, idle) {}

session_core::~session_core() = default;

bool session_core::step_succeeded(const boost::system::error_code& error,
                                  const session_step::name* step, const std::string& detail) {
  // Checked before `error`, so a handler that completes after close stops even on success.
  if (closed) return false;
  if (error) {
    if (step != nullptr) log_step_error(*step, error.message() + detail);
    close();
    return false;
  }
  // Tells the timer's next tick that the session was active.
  idle = false;
  return true;
}

void session_core::log_step_error(session_step::name step, const std::string& what) const {
  quarn::log(quarn::error, boost::format("[%1%]ERROR on %2%: %3%") % id % step.text % what);
}

void session_core::give_up(const std::string& reason) {
  quarn::log(quarn::error, boost::format("[%1%]%2%") % id % reason);
  close();
}

void session_core::close() {
  if (closed) return;
  std::lock_guard<std::mutex> guard(session_seat::teardown_lock());
  // Checked again now that the teardown lock is held.
  if (closed) return;
  closed = true;

  stop_waiting();
  server_stream->close();
  if (browser_stream->secured() && !browser_tls_finished) {
    // TLS ended without close_notify reads as "cut short" to some browsers and as
    // "done" to others; a reset leaves no doubt.
    browser_stream->reset();
  } else {
    browser_stream->close();
  }
}

void session_core::stop_waiting() {
  timer.stop();
  if (fetcher) {
    // Destroyed after the current handler, which may be one of the fetcher's own.
    std::shared_ptr<file_fetcher> doomed(std::move(fetcher));
    asio::post(strand, [doomed] {});
  }
  if (connecting) connecting->cancel();
}

session_timeouts::idle_limit session_core::hand_over() {
  // The streams are left open because the tunnel owns them now; pending handlers see `closed` and
  // stop.
  closed = true;
  const session_timeouts::idle_limit left = timer.position();
  stop_waiting();
  return left;
}

void session_core::end_after_response() {
  // Without browser TLS there is no close_notify to send, so the session closes at once.
  if (closed || !browser_stream->secured()) {
    close();
    return;
  }
  // Set before the shutdown, so that the `close` in its handler closes the stream instead of
  // resetting it.
  browser_tls_finished = true;
  // The browser's own close_notify, which ends the wait, is not waited for long.
  set_timeout(timeouts.head);
  browser_stream->tls().async_shutdown(
      [self = shared_from_this()](const boost::system::error_code&) { self->close(); });
}

void session_core::refuse(std::string refusal) {
  // Kept in a member so the buffer outlives the asynchronous write; a write error still ends the
  // session.
  refusal_text = std::move(refusal);
  asio::async_write(*browser_stream, asio::buffer(refusal_text),
                    [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
                      self->end_after_response();
                    });
}

void session_core::set_timeout(session_timeouts::period seconds) {
  static constexpr session_step::name step{"void connection::set_timeout"};
  try {
    // A failed restart closes the session rather than leave it with no timer.
    timer.restart(seconds);
  } catch (const boost::system::system_error& e) {
    log_step_error(step, e.code().message());
    close();
    return;
  }
  timer.wait([self = shared_from_this()] { self->close(); });
}

std::optional<head_reader::scan> session_core::whole_head(const std::string& text, const char* side,
                                                          bool& incomplete) {
  const head_reader::scan head = head_reader::find_head(text);
  // Set whatever the result; after an oversized head it is false, so the caller does not read on.
  incomplete = head.where == head_reader::scan::state::incomplete;
  switch (head.where) {
    case head_reader::scan::state::complete: return head;
    case head_reader::scan::state::oversized:
      give_up(std::string(side) + " head over " + std::to_string(head_reader::max_head_size) +
              " bytes, refused.");
      break;
    case head_reader::scan::state::incomplete: break;
  }
  return std::nullopt;
}
