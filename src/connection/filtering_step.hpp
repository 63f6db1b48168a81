#pragma once
// Filtering in a session: the decision to filter a response, the hand-over of its body
// to the fetcher, the filtered response's completion, and the fall-back to the plain
// relay when a body outgrows the fetcher.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"
#include "http/request_headers_map.hpp"

class filtering_step {
 public:
  /// Goes on relaying a response from where the fetcher stopped, as after a write of
  /// `bytes` to the browser (by chunk framing when `chunked`).
  using relay_handler =
      std::function<void(const session_core::exchange_ptr& ex, bool chunked,
                         const boost::system::error_code& error, std::size_t bytes)>;

  /// `relay_on` takes a response the fetcher gave up on; `filtered_out` takes the
  /// exchange once its filtered page is out.
  filtering_step(session_core& session, relay_handler relay_on,
                 session_core::exchange_handler filtered_out)
      : session(session), relay_on(std::move(relay_on)), filtered_out(std::move(filtered_out)) {}

  /// Whether the response to this request may be filtered, should it be a page:
  /// filtering is on, the browser is whitelisted and did not turn it off.
  bool request_may_be_filtered(const exchange& ex) const;
  /// What the request's Accept-Encoding becomes upstream.
  request_headers_map::accept_encoding_upstream accept_encoding_upstream(const exchange& ex) const;
  /// Whether this response is fetched whole and filtered.
  bool should_filter(const exchange& ex, bool head_parsed);
  /// Starts collecting the body for filtering; `head_size` ends the head in the
  /// response text, whose body bytes move to the fetcher.
  void hand_over_to_fetcher(const session_core::exchange_ptr& ex, std::size_t head_size,
                            bool chunked);

 private:
  void handle_file_fetching(const session_core::exchange_ptr& ex,
                            const boost::system::error_code& error);
  void handle_page_filtered(const session_core::exchange_ptr& ex,
                            const std::shared_ptr<file_fetcher>& filtered);
  void handle_file_fetching_sent(const session_core::exchange_ptr& ex,
                                 const boost::system::error_code& error, std::size_t bytes);
  /// The body outgrew the fetcher's limit: sends what was collected as received and
  /// relays the rest.
  void handle_fetch_overflow(const session_core::exchange_ptr& ex);

  session_core& session;
  relay_handler relay_on;
  session_core::exchange_handler filtered_out;
};
