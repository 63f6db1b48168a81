#pragma once
// What a session keeps from one exchange to the next, and what every step of it does
// the same way: open a completion handler, log a failure, give up, close, keep the
// inactivity timer. The steps (upstream_step, response_step, filtering_step,
// inspection_step, tunnel_entry, cache_answer, status_page_answer) each take this and
// the `exchange` they work on; `connection` strings them together.
//
// Threads. Every handler of a session runs on its strand, the timer's and the
// fetcher's included, so this state needs no atomics and no lock. Other threads touch
// only the process-wide state (the session and ended-session counters, and the close
// mutex that serialises every teardown), the read-only settings and the listener's
// resolver, and a fetcher handed to a filter thread: that thread filters the fetcher's
// own strings while the session waits, then posts it back to the strand. Each pending
// operation holds the session through shared_from_this(); the timer's wait holds it
// while it is open. A tunnel that takes the streams over is held by its own operations
// instead, and the session goes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "connection/exchange.hpp"
#include "connection/inactivity_timer.hpp"
#include "connection/relay_pipes.hpp"
#include "connection/session_buffer.hpp"
#include "connection/session_seat.hpp"
#include "connection/session_steps.hpp"
#include "connection/session_stream.hpp"
#include "connection/session_timeouts.hpp"
#include "connection/upstream/happy_eyeballs.hpp"
#include "connection/upstream/host_resolver.hpp"
#include "http/head_reader.hpp"

class file_fetcher;
struct proxy_state;
class settings_publisher;
namespace tls {
struct https_filtering_tools;
}
namespace cache {
class store;
}
namespace status {
class proxy_activity;
}

class session_core : public std::enable_shared_from_this<session_core> {
 public:
  using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;
  /// One exchange, as the steps hand it on.
  using exchange_ptr = std::shared_ptr<exchange>;
  /// Where a step hands an exchange on when it is done with it.
  using exchange_handler = std::function<void(const exchange_ptr&)>;

  session_core(boost::asio::io_context& io_context, const settings_publisher& settings_source,
               host_resolver& resolver,
               boost::asio::io_context::executor_type filter_executor,
               std::chrono::nanoseconds inline_filter_slice, const session_timeouts& timeouts,
               status::proxy_activity& activity);
  ~session_core();

  session_core(const session_core&) = delete;
  session_core& operator=(const session_core&) = delete;

  /// Sessions ended since the process started, each with the tunnel it handed over to.
  static std::uint64_t ended_sessions() { return session_seat::ended(); }

  /// A completion handler that runs `step` of `object` (a step of this session) with
  /// `bound` in front of the operation's own results, and holds the session while the
  /// operation is pending.
  template <class Object, class Step, class... Bound>
  auto next(Object* object, Step step, Bound... bound) {
    return [hold = shared_from_this(), call = std::bind_front(step, object, std::move(bound)...)](
               auto&&... results) mutable { call(std::forward<decltype(results)>(results)...); };
  }

  /// A write's completion handler whose only follow-up is `go_on()`: it opens as every
  /// handler does (a failure is logged under `step`'s name), then goes on.
  template <class GoOn>
  auto then(const session_step::name& step, GoOn go_on) {
    return [self = shared_from_this(), step = &step, go_on = std::move(go_on)](
               const boost::system::error_code& error, std::size_t) mutable {
      if (self->step_succeeded(error, step)) go_on();
    };
  }

  /// The opening every completion handler shares. False when the handler must stop:
  /// the session is closed, or `error` ends it. A failure is logged at error level as
  /// "[id]ERROR on <step>: <message><detail>" when `step` is given, and the session
  /// closed. True when the step goes on; the session then counts as active.
  bool step_succeeded(const boost::system::error_code& error,
                      const session_step::name* step = nullptr,
                      const std::string& detail = std::string());
  /// Logs "[id]ERROR on <step>: <what>" at error level.
  void log_step_error(session_step::name step, const std::string& what) const;
  /// Logs "[id]<reason>" at error level and closes: the session cannot go on.
  void give_up(const std::string& reason);
  /// Ends the session. Inside an inspected tunnel whose TLS was not finished
  /// (`end_after_response`), the browser's connection is reset, so that it never takes
  /// a response cut short for a whole one.
  void close();
  /// A whole response went out and the connection ends with it: inside an inspected
  /// tunnel the browser gets close_notify first, then the session closes.
  void end_after_response();
  /// A tunnel takes the streams, buffers and pipes over: from here on nothing of the
  /// session runs (it counts as closed, its timer stops) and it may go. What its timer
  /// had left, the tunnel keeps counting down.
  session_timeouts::idle_limit hand_over();
  /// Writes `refusal` to the browser (kept in `refusal_text` while it goes out), then
  /// ends the session as after a whole response.
  void refuse(std::string refusal);
  /// Re-arms the inactivity timer with `seconds`.
  void set_timeout(session_timeouts::period seconds);
  /// The timer's next tick, and every one after, waits `seconds`; the pending wait
  /// stays as it is.
  void set_period(session_timeouts::period seconds) { timer.set_period(seconds); }
  /// The head at the start of `text` (the `side` "Request" or "Response"), once it is
  /// whole. Nothing while it is not (`incomplete` is then set: the caller reads more),
  /// or when it is over the limit, and the session has then been given up.
  std::optional<head_reader::scan> whole_head(const std::string& text, const char* side,
                                              bool& incomplete);

  /// Serialises every handler of this session; sockets and timer are built on it.
  strand_type strand;
  /// The browser side, with TLS over it inside an inspected tunnel; a tunnel takes it.
  std::unique_ptr<session_stream> browser_stream;
  /// The accepted browser connection (until a tunnel takes the stream it is in).
  boost::asio::ip::tcp::socket& browser_socket;
  /// The origin server's side (or the tunnel peer's), with TLS over it inside an
  /// inspected tunnel; a tunnel takes it.
  std::unique_ptr<session_stream> server_stream;
  /// The connection to the origin server, or the tunnel peer (until a tunnel takes it).
  boost::asio::ip::tcp::socket& server_socket;
  /// The listener's resolver, shared by every session.
  host_resolver& resolver;
  /// The connection race to an origin's addresses while one runs; closing the session
  /// stops it.
  std::shared_ptr<happy_eyeballs::race> connecting;
  /// Where a page's filter chain runs once it has used up its slice on the event loop.
  boost::asio::io_context::executor_type filter_executor;
  /// CPU time a page may take on the event loop before it goes to `filter_executor`.
  std::chrono::nanoseconds inline_filter_slice;
  /// Where each request takes the settings it runs with.
  const settings_publisher& settings_source;
  /// The listener's counters.
  status::proxy_activity& activity;
  /// The inactivity periods before and after a request head.
  session_timeouts timeouts;

  /// The response cache, when the listener has one; set before `start`.
  ::cache::store* cache = nullptr;
  /// The listener's bounds and state, when it shares them; set before `start`.
  proxy_state* state = nullptr;
  /// What inspecting HTTPS tunnels takes, when it is on; taken with the settings.
  std::shared_ptr<const tls::https_filtering_tools> https_filtering;

  /// Session number, for log lines.
  const int id;
  /// This session's place among the listener's sessions; a tunnel shares it.
  const std::shared_ptr<session_seat> seat = std::make_shared<session_seat>();
  /// Set by the timer's tick, cleared by every completed step; a tick that finds it
  /// still set ends the session.
  bool idle = false;
  /// Set once by `close`.
  bool closed = false;
  /// The browser connection is kept for another request once this response is out:
  /// both the request and the response allow it, and the response's end was not
  /// marked by the server's close.
  bool keep_alive = false;
  /// Receives data from the browser; also holds the Expect replies while written. A
  /// tunnel takes both buffers.
  session_buffer browser_buffer;
  /// Receives data from the origin server.
  session_buffer server_buffer;
  /// Browser bytes that arrived behind the current request (its successor, pipelined,
  /// or the first tunnel bytes behind a CONNECT head); used before reading again.
  std::string browser_pending;
  /// Port text of the origin server `server_socket` is, or was last, connected to.
  std::string connected_port;
  /// Host of that origin server.
  std::string connected_host;
  /// Set once a connect to an origin server has succeeded.
  bool connected = false;
  /// The kernel pipes of the zero-copy relay, for response bodies; a tunnel takes them.
  relay_pipes pipes;
  /// Collects the body of the response being filtered; made when a response is to be
  /// filtered (taking over the previous one's memory), dropped at close.
  std::shared_ptr<file_fetcher> fetcher;
  /// The exchange that ended last, whose memory the next one takes over.
  exchange_ptr previous_exchange;
  /// Inside an inspected tunnel: the CONNECT target whose TLS the session terminates
  /// (every request goes to it); empty otherwise.
  std::string inspected_host;
  std::string inspected_port;
  /// A refusal while it is written: the 502 page of an inspected origin that failed,
  /// or the 400 to a CONNECT whose target names no host.
  std::string refusal_text;
  /// TCP_NODELAY is set on the browser socket (once per session, not per request).
  bool browser_no_delay = false;
  /// Inside an inspected tunnel: the browser's TLS was ended with close_notify after a
  /// whole response. Any other end of it is a reset.
  bool browser_tls_finished = false;

 private:
  /// Stops what waits on the session's behalf: the timer, the fetcher, a connect race.
  void stop_waiting();

  /// The inactivity timer, which marks `idle`.
  inactivity_timer timer;
};
