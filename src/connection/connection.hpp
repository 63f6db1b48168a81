#pragma once
// One proxied browser connection, from accept to close.
//
//   start ──> read request head ──> [Expect] ──> connect_to_server ──> forward_request
//     ^            |   (blacklist, bad head: close)       |   (re-use or resolve+connect)
//     |            v                                       v
//     |       CONNECT target connected ──> `tunnel` takes both streams until either ends
//     |                                                    |
//     |                                     request body (Content-Length or chunked)
//     |                                                    v
//     +── keep-alive <── relay body (length, chunked, until close) <── response head
//
// Where each step lives: the request head in connection.cpp (`read_browser_headers`,
// `handle_browser_read_headers`, `examine_request_text`; a head is found, limited,
// parsed and framed by src/http/head_reader, for responses too), the upstream side in
// connection_upstream.cpp, the response side in connection_response.cpp, pages to
// filter in connection_filtering.cpp (the page work itself, fetching, the filter
// decision and the blacklist, in page/, shared with calmpage-filter), the CONNECT reply
// and the hand-over to the `tunnel` object (tunnel.cpp, which pumps both ways through
// kernel pipes or buffers) in connection_tunnel.cpp, the inspected tunnel's TLS in
// connection_inspection.cpp, and a large body's relay through a kernel pipe in
// connection_splice.cpp. The tests in tests/connection are named after the same steps
// (session_request_test.cpp for the request head).
//
// What one request needs, from its head to its response's last byte (the heads, their
// framing, the counters of the round trip), is an `exchange` (exchange.hpp), made when
// the session starts reading a head and passed to every step as its first parameter.
// The session itself keeps only what outlives a request: the browser stream and what
// arrived behind the request, the upstream connection for re-use, the timer,
// keep-alive, the page memory, the session number.
//
// Every completion handler opens with `step_succeeded`: it returns at once when the
// session is closed, logs the handler's error line and closes on a failure, and
// otherwise marks the session active for the inactivity timer. The names in those
// lines are written once, in session_steps.hpp. Handlers are bound with `next`, which
// holds the session and the step's bound values (the exchange, most often).
//
// Threads. Every handler of a session runs on its strand, the timer's and the
// fetcher's included, so the session's own state needs no atomics and no lock. Other
// threads touch only the process-wide state (the session and ended-session counters,
// and the close mutex that serialises every teardown), the read-only settings and the
// listener's resolver, and a fetcher handed to a filter thread: that thread filters
// the fetcher's own strings while the session waits, then posts it back to the strand.
// Each pending operation holds the session through shared_from_this(); the timer's
// wait holds it while it is open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include "connection/exchange.hpp"
#include "connection/page/file_fetcher.hpp"
#include "connection/session_buffer.hpp"
#include "connection/session_steps.hpp"
#include "connection/session_stream.hpp"
#include "connection/session_timeouts.hpp"
#include "connection/relay_pipes.hpp"

class compiled_settings;
struct proxy_state;
class settings_publisher;
namespace tls {
struct https_filtering_tools;
}
namespace cache {
class store;
struct filestream;
}  // namespace cache
namespace status {
class proxy_activity;
}

/// A proxy session: reads requests from one browser connection, forwards them to the
/// origin server (re-using the upstream connection for the same host and port), relays
/// the responses, keeps the browser connection for further requests when both sides
/// allow it, and turns CONNECT requests into byte tunnels.
class connection : public std::enable_shared_from_this<connection> {
 public:
  using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;
  /// One exchange, as the steps hand it on.
  using exchange_ptr = std::shared_ptr<exchange>;

  /// Creates both sockets closed and starts nothing; the listener accepts into
  /// `browser_socket` and then calls `start`. A page is filtered on the event loop for
  /// at most `inline_filter_slice` of CPU time, and past that on `filter_executor`, so a
  /// slow page does not hold up other sessions' I/O. `timeouts` are the inactivity
  /// periods. `activity` counts what the session does and is what its status page
  /// shows; it must outlive the session.
  connection(boost::asio::io_context& io_context, const settings_publisher& settings_source,
             boost::asio::ip::tcp::resolver& resolver,
             boost::asio::io_context::executor_type filter_executor,
             std::chrono::nanoseconds inline_filter_slice,
             const session_timeouts& timeouts, status::proxy_activity& activity);
  ~connection();

  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  /// Begins (or, on a kept connection, begins again) reading a request from the browser.
  void start();

  /// Sessions destroyed since the process started.
  static std::uint64_t ended_sessions();

 private:
  /// Count behind `ended_sessions`; sessions end on every thread.
  static std::atomic<std::uint64_t> ended_count;
  /// Set by the timer's tick, cleared by every completed step; a tick that finds it
  /// still set ends the session.
  bool idle = false;
  /// Serialises every handler of this session; sockets and timer are built on it.
  strand_type strand;
  /// The inactivity timer.
  boost::asio::steady_timer timer;
  /// Where the filter chain runs once a page has used up its slice on the event loop.
  boost::asio::io_context::executor_type filter_executor;
  /// CPU time a page may take on the event loop before it goes to `filter_executor`.
  std::chrono::nanoseconds inline_filter_slice;

  /// The browser side, with TLS over it inside an inspected tunnel.
  session_stream browser_stream;

 public:
  /// The accepted browser connection.
  boost::asio::ip::tcp::socket& browser_socket;

 private:
  /// The origin server's side (or the tunnel peer's), with TLS over it inside an
  /// inspected tunnel.
  session_stream server_stream;
  /// The connection to the origin server, or the tunnel peer.
  boost::asio::ip::tcp::socket& server_socket;
  /// The listener's resolver, shared by every session.
  boost::asio::ip::tcp::resolver& resolver;
  /// The browser connection is kept for another request once this response is out:
  /// both the request and the response allow it, and the response's end was not
  /// marked by the server's close.
  bool keep_alive = false;
  /// Receives data from the browser; also holds the Expect replies while written.
  session_buffer browser_buffer;
  /// Receives data from the origin server.
  session_buffer server_buffer;
  /// Port text of the origin server `server_socket` is, or was last, connected to.
  std::string connected_port;
  /// Host of that origin server.
  std::string connected_host;
  /// Set once a connect to an origin server has succeeded.
  bool connected = false;
  /// Set once by `close`.
  bool closed = false;
  /// Session number, for log lines.
  int id;
  /// Collects the body of the response being filtered; made when a response is to be
  /// filtered (taking over the previous one's memory), dropped at close.
  std::shared_ptr<file_fetcher> fetcher;
  /// The exchange that ended last, whose memory the next one takes over.
  exchange_ptr previous_exchange;
  /// Where each request takes the settings it runs with (`process_request_head`).
  const settings_publisher& settings_source;
  /// Whether responses may be filtered at all (copied from the settings).
  bool use_fetching = false;
  /// The settings the current request runs with, taken when its head has come.
  std::shared_ptr<const compiled_settings> settings;
  /// The listener's counters.
  status::proxy_activity& activity;

 public:
  /// The response cache, when the listener has one; set before `start`.
  ::cache::store* cache = nullptr;
  /// What inspecting HTTPS tunnels takes, when it is on; taken with the settings.
  std::shared_ptr<const tls::https_filtering_tools> https_filtering;
  /// The listener's bounds and state, when it shares them; set before `start`.
  proxy_state* state = nullptr;

 private:
  /// The inactivity periods before and after a request head.
  session_timeouts timeouts;
  /// The current inactivity period.
  session_timeouts::period timeout_seconds{0};

  /// Browser bytes that arrived behind the current request (its successor, pipelined,
  /// or the first tunnel bytes behind a CONNECT head); used before reading again.
  std::string browser_pending;

  /// The kernel pipes of the zero-copy relay, for response bodies and tunnels.
  relay_pipes pipes;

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

  /// A completion handler that runs `step` on this session with `bound` in front of the
  /// operation's own results, and holds the session while the operation is pending.
  template <class Step, class... Bound>
  auto next(Step step, Bound&&... bound) {
    return std::bind_front(step, shared_from_this(), std::forward<Bound>(bound)...);
  }

  // Session life cycle and request head.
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
  void set_timeout(session_timeouts::period seconds);
  void wait_for_tick();
  void handle_timeout(const boost::system::error_code& error);
  void read_browser_headers(const exchange_ptr& ex);
  void handle_browser_readable(const exchange_ptr& ex, const boost::system::error_code& error);
  void handle_browser_read_headers(const exchange_ptr& ex, const boost::system::error_code& error,
                                   std::size_t bytes);
  /// The head at the start of `text` (the `side` "Request" or "Response"), once it is
  /// whole; nothing while it is not, and `read_more` has then been started, or when it
  /// is over the limit, and the session has then been given up.
  std::optional<head_reader::scan> whole_head(const exchange_ptr& ex, const std::string& text,
                                              const char* side,
                                              void (connection::*read_more)(const exchange_ptr&));
  void examine_request_text(const exchange_ptr& ex);
  /// Goes on with a parsed request head; `framing_refusal`, when not empty, is why its
  /// body cannot be framed, and ends the session once the head has been counted.
  void process_request_head(const exchange_ptr& ex, const std::string& framing_refusal);
  bool is_blacklisted(const std::string& url);
  void handle_continue_written(const exchange_ptr& ex, const boost::system::error_code& error,
                               std::size_t bytes);
  void handle_expectation_failed_written(const boost::system::error_code& error,
                                         std::size_t bytes);
  // Response cache (connection_cache.cpp).
  /// Starts sending a stored response for the request when the cache has one; true then.
  bool serve_from_cache(const exchange& ex, bool accept_stale);
  /// The send loop of a stored response; closes the session after its last byte.
  void handle_browser_write_from_cache(const std::shared_ptr<cache::filestream>& stream,
                                       const boost::system::error_code& error, std::size_t bytes);

  // Upstream connection and request forwarding.
  void connect_to_server(const exchange_ptr& ex);
  void resolve_and_connect(const exchange_ptr& ex);
  void handle_resolve(const exchange_ptr& ex, const boost::system::error_code& error,
                      const boost::asio::ip::tcp::resolver::results_type& results);
  void connect_to_endpoint(const exchange_ptr& ex);
  /// After a failed connect: tries the next address, if any; false when none is left.
  bool connect_to_next_endpoint(const exchange_ptr& ex);
  void handle_connect(const exchange_ptr& ex, const boost::system::error_code& error);
  void forward_request(const exchange_ptr& ex);
  void send_request_text(const exchange_ptr& ex);
  bool resend_on_fresh_connection(const exchange_ptr& ex, const boost::system::error_code& error);
  void handle_server_write_request(const exchange_ptr& ex, const boost::system::error_code& error,
                                   std::size_t bytes);
  void handle_server_write_post(const exchange_ptr& ex, bool first,
                                const boost::system::error_code& error, std::size_t bytes);
  void read_browser_body(const exchange_ptr& ex);
  void handle_browser_read_post_body(const exchange_ptr& ex,
                                     const boost::system::error_code& error, std::size_t bytes);
  void read_server_headers(const exchange_ptr& ex);

  // Response side.
  void handle_server_read_headers(const exchange_ptr& ex, const boost::system::error_code& error,
                                  std::size_t bytes);
  void examine_response_text(const exchange_ptr& ex);
  /// Whether both the request and the response (of `response_version`) allow another
  /// request on the browser connection.
  bool both_sides_allow_keep_alive(const exchange& ex, const std::string& response_version) const;
  /// Cuts bytes the server sent past the response's end; drops the upstream connection
  /// then, which can no longer be trusted.
  void drop_surplus(exchange& ex, std::size_t head_size, std::int64_t body_bytes);
  void relay_chunked_response(const exchange_ptr& ex, std::size_t head_size, bool filter);
  void relay_plain_response(const exchange_ptr& ex, std::size_t head_size, bool filter);
  /// Writes the response text to the browser; the plain relay goes on from its handler.
  void write_response_text(const exchange_ptr& ex);
  void relay_interim_response(const exchange_ptr& ex, std::size_t head_size);
  void handle_browser_write_interim(const exchange_ptr& ex, const boost::system::error_code& error,
                                    std::size_t bytes);
  void handle_browser_write_chunk(const exchange_ptr& ex, const boost::system::error_code& error,
                                  std::size_t bytes);
  void handle_server_read_body_chunk(const exchange_ptr& ex,
                                     const boost::system::error_code& error, std::size_t bytes);
  void handle_browser_write(const exchange_ptr& ex, const boost::system::error_code& error,
                            std::size_t bytes);
  void handle_server_read_body(const exchange_ptr& ex, const boost::system::error_code& error,
                               std::size_t bytes);
  /// The response is out: the next request on a kept connection, or the end.
  void finish_response(const exchange_ptr& ex);

  // Relay through kernel pipes (connection_splice.cpp): the only code that needs the
  // sockets to be plain TCP sockets.
  /// Starts moving the rest of the body through the pipe when it is worth it; false to
  /// read into the buffer instead.
  bool splice_body(const exchange_ptr& ex);
  void handle_server_body_spliced(const exchange_ptr& ex, const boost::system::error_code& error,
                                  std::size_t bytes, bool while_writing);

  // Filtering (connection_filtering.cpp).
  /// Whether the response to this request may be filtered, should it be a page:
  /// filtering is on, the browser is whitelisted and did not turn it off.
  bool request_may_be_filtered(const exchange& ex);
  /// What the request's Accept-Encoding becomes upstream.
  request_headers_map::accept_encoding_upstream accept_encoding_upstream(const exchange& ex);
  /// Whether this response is fetched whole and filtered.
  bool should_filter(const exchange& ex, bool head_parsed);
  /// Starts collecting the body for filtering; `head_size` ends the head in the
  /// response text, whose body bytes move to the fetcher.
  void hand_over_to_fetcher(const exchange_ptr& ex, std::size_t head_size, bool chunked);
  void handle_file_fetching(const exchange_ptr& ex, const boost::system::error_code& error);
  void handle_page_filtered(const exchange_ptr& ex, const std::shared_ptr<file_fetcher>& filtered);
  void handle_file_fetching_sent(const exchange_ptr& ex, const boost::system::error_code& error,
                                 std::size_t bytes);
  /// The body outgrew the fetcher's limit: sends what was collected as received and
  /// relays the rest.
  void handle_fetch_overflow(const exchange_ptr& ex);

  // The proxy's own page (connection_status_page.cpp).
  /// Whether the request is for the status host, which the session answers itself.
  bool is_for_status_page(const exchange& ex) const;
  /// Writes the status page's answer (or, for a tunnel, its refusal) and goes on as
  /// after any response; a form posted to the settings page is read first.
  void answer_status_request(const exchange_ptr& ex);
  /// Reads the rest of a posted form into the exchange, then answers.
  void read_status_form(const exchange_ptr& ex);
  void handle_browser_read_status_form(const exchange_ptr& ex,
                                       const boost::system::error_code& error, std::size_t bytes);
  /// Writes the answer; `body_unread`: a body follows that was not read.
  void write_status_answer(const exchange_ptr& ex, bool body_unread);

  // Byte tunnel (CONNECT, and protocol switches): the reply, then the hand-over.
  void open_tunnel(const exchange_ptr& ex, std::string reply);
  void handle_tunnel_reply_written(const exchange_ptr& ex, const boost::system::error_code& error,
                                   std::size_t bytes);
  /// Hands both streams to a `tunnel` (tunnel.hpp), which relays until either side
  /// ends; `to_server_first` goes to the server ahead of the browser's further bytes.
  void hand_over_to_tunnel(std::string to_server_first);

  // Inspected tunnels (connection_inspection.cpp): TLS terminated on both sides.
  /// Whether a tunnel just answered is to be inspected when its client speaks TLS.
  bool should_inspect(const exchange& ex) const;
  /// Waits for the browser's first bytes in the tunnel to tell TLS from anything else.
  void await_client_hello(const exchange_ptr& ex);
  void handle_client_hello_readable(const exchange_ptr& ex, const boost::system::error_code& error);
  /// Inspects the tunnel when `first`, its first bytes (peeked, or in `browser_pending`
  /// when they came with the CONNECT head), start a TLS handshake; relays it otherwise.
  void start_inspected_tunnel(const exchange_ptr& ex, std::string_view first);
  void handle_browser_handshake(const exchange_ptr& ex, const boost::system::error_code& error);
  /// Layers TLS over the connected origin socket and starts its handshake.
  void secure_upstream(const exchange_ptr& ex);
  void handle_server_handshake(const exchange_ptr& ex, const boost::system::error_code& error);
  void handle_refusal_written(const boost::system::error_code& error, std::size_t bytes);
};
