#pragma once
// One proxied browser connection, from accept to close.
//
//   start ──> read request head ──> [Expect] ──> upstream_step ──> forward the request
//     ^            |   (blacklist, bad head: close)       |   (re-use or resolve+connect)
//     |            v                                       v
//     |       CONNECT target connected ──> tunnel_entry: inspection_step, or a `tunnel`
//     |                                                    |
//     |                                     request body (Content-Length or chunked)
//     |                                                    v
//     +── keep-alive <── response_step: relay body (length, chunked, until close),
//                        or filtering_step: the whole page, filtered
//
// The session reads the request head here and hands the exchange to a step of its
// own for everything after: the upstream side (upstream_step.cpp), the response side
// (response_step.cpp), pages to filter (filtering_step.cpp; the page work itself,
// fetching, the filter decision and the blacklist, in page/, shared with
// calmpage-filter), the CONNECT reply and the hand-over to a `tunnel`
// (tunnel_entry.cpp, tunnel.cpp), the inspected tunnel's TLS (inspection_step.cpp),
// the cache (cache_answer.cpp) and the proxy's own page (status_page_answer.cpp). A
// step takes the session's lasting parts (session_core.hpp) and the `exchange`
// (exchange.hpp) it works on, made when the session starts reading a head and passed
// to every step as a parameter; a step hands the exchange on through the handlers the
// session gives it. The tests in tests/connection are named after the same steps
// (session_request_test.cpp for the request head).
//
// Every completion handler opens with `step_succeeded`: it returns at once when the
// session is closed, logs the handler's error line and closes on a failure, and
// otherwise marks the session active for the inactivity timer. Each handler writes the
// name its error lines carry once, at its top (session_steps.hpp).

#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "connection/cache_answer.hpp"
#include "connection/filtering_step.hpp"
#include "connection/inspection_step.hpp"
#include "connection/parent_proxy_step.hpp"
#include "connection/response_step.hpp"
#include "connection/session_core.hpp"
#include "connection/status_page_answer.hpp"
#include "connection/tunnel_entry.hpp"
#include "connection/upstream_step.hpp"

/// A proxy session: reads requests from one browser connection, forwards them to the
/// origin server (re-using the upstream connection for the same host and port), relays
/// the responses, keeps the browser connection for further requests when both sides
/// allow it, and turns CONNECT requests into byte tunnels.
class connection : public session_core {
 public:
  /// Creates both sockets closed and starts nothing; the listener accepts into
  /// `browser_socket` and then calls `start`. A page is filtered on the event loop for
  /// at most `inline_filter_slice` of CPU time, and past that on `filter_executor`, so a
  /// slow page does not hold up other sessions' I/O. `timeouts` are the inactivity
  /// periods. `activity` counts what the session does and is what its status page
  /// shows; it must outlive the session.
  connection(boost::asio::io_context& io_context, const settings_publisher& settings_source,
             host_resolver& resolver,
             boost::asio::io_context::executor_type filter_executor,
             std::chrono::nanoseconds inline_filter_slice, const session_timeouts& timeouts,
             status::proxy_activity& activity);

  /// Begins (or, on a kept connection, begins again) reading a request from the browser.
  void start();

 private:
  void read_browser_headers(const exchange_ptr& ex);
  void handle_browser_readable(const exchange_ptr& ex, const boost::system::error_code& error);
  void handle_browser_read_headers(const exchange_ptr& ex, const boost::system::error_code& error,
                                   std::size_t bytes);
  void examine_request_text(const exchange_ptr& ex);
  /// Goes on with a parsed request head; `framing_refusal`, when not empty, is why its
  /// body cannot be framed, and ends the session once the head has been counted.
  void process_request_head(const exchange_ptr& ex, const std::string& framing_refusal);
  bool is_blacklisted(const exchange& ex);
  void handle_continue_written(const exchange_ptr& ex, const boost::system::error_code& error,
                               std::size_t bytes);
  /// The exchange is over: the next request on a kept connection, or the end.
  void finish_exchange(const exchange_ptr& ex);
  /// Reads the next request, in the memory of `ex`.
  void next_request(const exchange_ptr& ex);

  // The steps, each below those declared after it: a step calls only steps declared
  // before it, and reaches later ones through the handlers the session gives it.
  cache_answer cached;
  status_page_answer status_page;
  filtering_step filtering;
  inspection_step inspection;
  tunnel_entry tunnels;
  parent_proxy_step parents;
  response_step response;
  upstream_step upstream;
};
