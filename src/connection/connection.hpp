#pragma once
// One proxied browser connection, from accept to close.
//
//   start ──> read request head ──> [Expect] ──> connect_to_server ──> forward_request
//     ^            |   (blacklist, bad head: close)       |   (re-use or resolve+connect)
//     |            v                                       v
//     |       CONNECT target connected ──> tunnel: two pumps until either side ends
//     |                                                    |
//     |                                     request body (Content-Length or chunked)
//     |                                                    v
//     +── keep-alive <── relay body (length, chunked, until close) <── response head
//
// Every handler runs on the session's strand, the timer's included, so no two of them
// ever touch the session at the same time. Each pending operation holds the session
// through shared_from_this(); the timer's wait holds it while it is open.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/system/error_code.hpp>

#include "connection/file_fetcher.hpp"
#include "connection/session_buffer.hpp"
#include "connection/session_timeouts.hpp"
#include "connection/splice_pipe.hpp"
#include "http/chunked_decoder.hpp"
#include "http/request_headers_map.hpp"
#include "http/response_headers_map.hpp"

class settings;
namespace cache {
class store;
struct filestream;
}  // namespace cache

/// A proxy session: reads requests from one browser connection, forwards them to the
/// origin server (re-using the upstream connection for the same host and port), relays
/// the responses, keeps the browser connection for further requests when both sides
/// allow it, and turns CONNECT requests into byte tunnels.
class connection : public boost::enable_shared_from_this<connection> {
 public:
  using strand_type = boost::asio::strand<boost::asio::io_context::executor_type>;

  /// Largest request or response head accepted; a longer one closes the session.
  static constexpr std::size_t max_head_size = 64 * 1024;
  /// Creates both sockets closed and starts nothing; the listener accepts into
  /// `browser_socket` and then calls `start`. A page is filtered on the event loop for
  /// at most `inline_filter_slice` of CPU time, and past that on `filter_executor`, so a
  /// slow page does not hold up other sessions' I/O. `timeouts` are the inactivity
  /// periods.
  connection(boost::asio::io_context& io_context, const ::settings& settings,
             boost::asio::ip::tcp::resolver& resolver,
             boost::asio::io_context::executor_type filter_executor,
             std::chrono::nanoseconds inline_filter_slice,
             const session_timeouts& timeouts);
  ~connection();

  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  /// Begins (or, on a kept connection, begins again) reading a request from the browser.
  void start();

  /// Sessions destroyed since the process started.
  static std::uint64_t ended_sessions();

 private:
  /// Count behind `ended_sessions`.
  static std::atomic<std::uint64_t> ended_count;
  /// Set by the timer's tick, cleared by every completed step; a tick that finds it
  /// still set ends the session.
  std::atomic<bool> idle{false};
  /// The listener's event loop.
  boost::asio::io_context& io_context;
  /// Serialises every handler of this session; sockets and timer are built on it.
  strand_type strand;
  /// The inactivity timer.
  boost::asio::deadline_timer timer;
  /// Where the filter chain runs once a page has used up its slice on the event loop.
  boost::asio::io_context::executor_type filter_executor;
  /// CPU time a page may take on the event loop before it goes to `filter_executor`.
  std::chrono::nanoseconds inline_filter_slice;

 public:
  /// The accepted browser connection.
  boost::asio::ip::tcp::socket browser_socket;

 private:
  /// The connection to the origin server, or the tunnel peer.
  boost::asio::ip::tcp::socket server_socket;
  /// The listener's resolver, shared by every session.
  boost::asio::ip::tcp::resolver& resolver;
  /// The response body is complete or the server has closed; in a tunnel, torn down.
  bool response_done = false;
  /// Both the request and the response allow another request on this connection.
  bool keep_alive = false;
  /// Receives data from the browser; also holds the Expect replies while written.
  session_buffer browser_buffer;
  /// Receives data from the origin server.
  session_buffer server_buffer;
  /// The request head received so far; later the text sent upstream and, in a tunnel,
  /// the connect reply. Must stay untouched while a write of it is pending.
  std::string request_text;
  /// The parsed request head.
  request_headers_map request;
  /// Port text of the origin server `server_socket` is, or was last, connected to.
  std::string connected_port;
  /// Host of that origin server.
  std::string connected_host;
  /// The response head received so far with any body bytes that came with it.
  std::string response_text;
  /// The first eight characters of the response's first line.
  std::string response_version;
  /// The parsed response head.
  response_headers_map response;
  /// The response's Content-Length, or -1 when it gives none.
  std::int64_t response_length = -1;
  /// Response body bytes received so far.
  std::int64_t body_received = 0;
  /// Set once a connect to an origin server has succeeded.
  bool connected = false;
  /// Request body bytes sent upstream so far (Content-Length bodies).
  std::uint64_t request_body_sent = 0;
  /// Set once by `close`.
  std::atomic<bool> closed{false};
  /// Session number, for log lines.
  int id;
  /// Collects the body of the response being filtered; made when a response is to be
  /// filtered (taking over the previous one's memory), dropped at close.
  std::shared_ptr<file_fetcher> fetcher;
  /// Whether responses may be filtered at all (copied from the settings).
  bool use_fetching;
  /// The listener's settings, read only.
  const ::settings& settings;

 public:
  /// The response cache, when the listener has one; set before `start`.
  ::cache::store* cache = nullptr;

 private:
  /// The inactivity periods before and after a request head.
  session_timeouts timeouts;
  /// The current inactivity period.
  session_timeouts::period timeout_seconds{0};

  // State beyond the basic members, for framing and recovery.

  /// Browser bytes that arrived behind the current request (its successor, pipelined,
  /// or the first tunnel bytes behind a CONNECT head); used before reading again.
  std::string browser_pending;
  /// How the current request's body is framed.
  enum class body_framing { none, length, chunked };
  body_framing request_framing = body_framing::none;
  /// Content-Length of the current request body.
  std::uint64_t request_body_length = 0;
  /// Tracks the framing of a chunked request body.
  chunked_decoder request_chunks;
  /// Tracks the framing of a chunked response body.
  chunked_decoder response_chunks;
  /// The whole request (head and body) is in `request_text`, so it can be sent again.
  bool request_held_whole = false;
  /// The request went over an upstream connection kept from an earlier request.
  bool upstream_reused = false;
  /// The request was already sent again once on a fresh connection.
  bool request_resent = false;
  /// Addresses to try for the current connect, and the one being tried.
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  std::size_t endpoint_index = 0;
  /// An interim (1xx) response head while it is written to the browser.
  std::string interim_text;

  // Zero-copy relay. Pipes are made on first need (only sessions that move large
  // bodies or tunnels pay their descriptors) and kept for the session's life.

  /// Carries response bodies, and the server-to-browser half of a tunnel.
  std::unique_ptr<splice_pipe> server_to_browser_pipe;
  /// Carries the browser-to-server half of a tunnel.
  std::unique_ptr<splice_pipe> browser_to_server_pipe;
  /// A pipe could not be made; what has none relays through the buffers.
  bool pipes_unavailable = false;

  /// TCP_NODELAY is set on the browser socket (once per session, not per request).
  bool browser_no_delay = false;

  // Session life cycle and request head.
  void close();
  void set_timeout(session_timeouts::period seconds);
  void handle_timeout(const boost::system::error_code& error);
  void read_browser_headers();
  void handle_browser_readable(const boost::system::error_code& error);
  void handle_browser_read_headers(const boost::system::error_code& error, std::size_t bytes);
  void examine_request_text();
  void process_request_head();
  bool frame_request_body();
  bool is_blacklisted(const std::string& url);
  void handle_continue_written(const boost::system::error_code& error, std::size_t bytes);
  void handle_expectation_failed_written(const boost::system::error_code& error,
                                         std::size_t bytes);
  // Response cache (connection_cache.cpp).
  /// Starts sending a stored response for `request` when the cache has one; true then.
  bool serve_from_cache(bool accept_stale);
  /// The send loop of a stored response; closes the session after its last byte.
  void handle_browser_write_from_cache(const std::shared_ptr<cache::filestream>& stream,
                                       const boost::system::error_code& error, std::size_t bytes);

  // Upstream connection and request forwarding.
  void connect_to_server();
  void resolve_and_connect();
  void handle_resolve(const boost::system::error_code& error,
                      const boost::asio::ip::tcp::resolver::results_type& results);
  void connect_to_endpoint();
  void handle_connect(const boost::system::error_code& error);
  void forward_request();
  void send_request_text();
  bool resend_on_fresh_connection(const boost::system::error_code& error);
  void handle_server_write_request(const boost::system::error_code& error, std::size_t bytes);
  void handle_server_write_post(const boost::system::error_code& error, std::size_t bytes,
                                bool first);
  void read_browser_body();
  void handle_browser_read_post_body(const boost::system::error_code& error, std::size_t bytes);
  void read_server_headers();

  // Response side.
  void handle_server_read_headers(const boost::system::error_code& error, std::size_t bytes);
  void examine_response_text();
  void relay_interim_response(std::size_t head_size);
  void handle_browser_write_interim(const boost::system::error_code& error, std::size_t bytes);
  void handle_browser_write_chunk(const boost::system::error_code& error, std::size_t bytes);
  void handle_server_read_body_chunk(const boost::system::error_code& error, std::size_t bytes);
  void handle_browser_write(const boost::system::error_code& error, std::size_t bytes);
  void handle_server_read_body(const boost::system::error_code& error, std::size_t bytes);
  void finish_response();
  /// The pipe held in `pipe`, made now if need be; null when none can be made.
  splice_pipe* pipe_for(std::unique_ptr<splice_pipe>& pipe);
  /// Starts moving the rest of the body through the pipe when it is worth it; false to
  /// read into the buffer instead.
  bool splice_body();
  void handle_server_body_spliced(const boost::system::error_code& error, std::size_t bytes,
                                  bool while_writing);

  // Filtering (connection_filtering.cpp).
  /// Whether this response is fetched whole and filtered.
  bool should_filter(bool head_parsed);
  /// Starts collecting the body for filtering; `head_size` ends the head in
  /// `response_text`, whose body bytes move to the fetcher.
  void hand_over_to_fetcher(std::size_t head_size, bool chunked);
  void handle_file_fetching(const boost::system::error_code& error);
  void handle_page_filtered(const std::shared_ptr<file_fetcher>& filtered);
  void handle_file_fetching_sent(const boost::system::error_code& error, std::size_t bytes);
  /// The body outgrew the fetcher's limit: sends what was collected as received and
  /// relays the rest.
  void handle_fetch_overflow();

  // Byte tunnel (CONNECT, and protocol switches).
  void open_tunnel(std::string reply);
  void handle_tunnel_reply_written(const boost::system::error_code& error, std::size_t bytes);
  void read_tunnel_server();
  void read_tunnel_browser();
  void handle_tunnel_server_read(const boost::system::error_code& error, std::size_t bytes);
  void handle_tunnel_browser_write(const boost::system::error_code& error, std::size_t bytes);
  void handle_tunnel_browser_read(const boost::system::error_code& error, std::size_t bytes);
  void handle_tunnel_server_write(const boost::system::error_code& error, std::size_t bytes);
  void handle_tunnel_server_spliced(const boost::system::error_code& error, std::size_t bytes,
                                    bool while_writing);
  void handle_tunnel_browser_spliced(const boost::system::error_code& error, std::size_t bytes,
                                     bool while_writing);
};
