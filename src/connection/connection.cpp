// Session life cycle: the reading of the browser's request head, up to the hand-over
// to the upstream side, and what follows an exchange.
#include "connection/connection.hpp"

#include <algorithm>
#include <cstring>

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/page/url_blacklist_check.hpp"
#include "connection/settings_publisher.hpp"
#include "connection/status/proxy_activity.hpp"
#include "http/head_reader.hpp"
#include "http/loggable_text.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr char continue_reply[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr char expectation_failed_reply[] = "HTTP/1.1 417 Expectation Failed\r\n\r\n";
constexpr char bad_connect_reply[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

connection::connection(asio::io_context& io_context, const settings_publisher& settings_source,
                       host_resolver& resolver, asio::io_context::executor_type filter_executor,
                       std::chrono::nanoseconds inline_filter_slice,
                       const session_timeouts& timeouts, status::proxy_activity& activity)
    : session_core(io_context, settings_source, resolver, filter_executor, inline_filter_slice,
                   timeouts, activity),
      cached(*this),
      status_page(*this, [this](const exchange_ptr& ex) { finish_exchange(ex); }),
      filtering(
          *this,
          [this](const exchange_ptr& ex, bool chunked, const boost::system::error_code& error,
                 std::size_t bytes) { response.relay_after_write(ex, chunked, error, bytes); },
          [this](const exchange_ptr& ex) { finish_exchange(ex); }),
      inspection(
          *this, [this](const exchange_ptr& ex) { next_request(ex); },
          [this](const exchange_ptr& ex) { upstream.send_on_new_connection(ex); }),
      tunnels(*this, inspection),
      parents(*this, [this](const exchange_ptr& ex) { upstream.connected_to_target(ex); }),
      response(
          *this, filtering, tunnels, parents,
          [this](const exchange_ptr& ex, const boost::system::error_code& error) {
            return upstream.resend_on_fresh_connection(ex, error);
          },
          [this](const exchange_ptr& ex) { finish_exchange(ex); }),
      upstream(*this, response, cached, inspection, tunnels, filtering, parents) {}

void connection::start() {
  // Each request is an exchange of its own, in the memory the last one used.
  exchange_ptr ex = exchange::next(std::move(previous_exchange));

  if (!browser_no_delay) {
    boost::system::error_code ignored;
    browser_socket.set_option(tcp::no_delay(true), ignored);
    browser_no_delay = true;
  }

  // Armed before any head is examined, so a pipelined head's longer period is not
  // overwritten by this one.
  set_timeout(timeouts.head);

  if (browser_pending.empty()) {
    read_browser_headers(ex);
  } else {
    // The browser sent this request behind the previous one.
    ex->request_text.swap(browser_pending);
    browser_pending.clear();
    examine_request_text(ex);
  }
}

void connection::read_browser_headers(const exchange_ptr& ex) {
  // (Not under TLS: decrypted bytes may already wait inside the stream, unseen by a wait.)
  if (!browser_buffer.allocated() && !browser_stream->secured()) {
    // A browser opens connections before it needs them; an open one that has sent
    // nothing yet takes no buffer until there is something to read.
    browser_socket.async_wait(tcp::socket::wait_read,
                              next(this, &connection::handle_browser_readable, ex));
    return;
  }
  browser_stream->async_read_some(browser_buffer.buffer(),
                                 next(this, &connection::handle_browser_read_headers, ex));
}

void connection::handle_browser_readable(const exchange_ptr& ex,
                                         const boost::system::error_code& error) {
  if (error) {
    handle_browser_read_headers(ex, error, 0);
    return;
  }
  browser_buffer.data();  // takes the memory, so the read below goes straight ahead
  read_browser_headers(ex);
}

void connection::handle_browser_read_headers(const exchange_ptr& ex,
                                             const boost::system::error_code& error,
                                             std::size_t bytes) {
  static constexpr session_step::name step{"void connection::handle_browser_read_headers"};
  // A browser that goes away between requests is no error; inside TLS many leave without
  // close_notify, which costs nothing here, as a head is only acted on once it is whole.
  const bool ordinary_end = error == asio::error::eof || error == asio::error::connection_refused ||
                            error == asio::error::operation_aborted ||
                            error == asio::error::connection_reset ||
                            error == asio::ssl::error::stream_truncated;
  if (!step_succeeded(error, ordinary_end ? nullptr : &step)) {
    return;
  }
  ex->request_text.append(browser_buffer.data(), bytes);
  examine_request_text(ex);
}

void connection::examine_request_text(const exchange_ptr& ex) {
  bool incomplete = false;
  const auto found = whole_head(ex->request_text, "Request", incomplete);
  if (incomplete) read_browser_headers(ex);
  if (!found) return;
  const head_reader::scan& head = *found;
  // Whatever follows the head is the body or the next request; it is kept, not dropped.
  browser_pending.assign(ex->request_text, head.size, std::string::npos);
  ex->request_text.resize(head.size);

  const head_reader::request_head read = head_reader::read_request(
      ex->request_text, head, ex->request, inspected_host, inspected_port);
  if (!read.parsed && ex->request.is_connect() && inspected_host.empty()) {
    // A tunnel the proxy will not open is refused in words, then the connection ends.
    quarn::log(quarn::error, boost::format("[%1%]Couldn't parse the header correctly.") % id);
    refuse(bad_connect_reply);
    return;
  }
  if (!read.parsed) {
    give_up("Couldn't parse the header correctly.");
    return;
  }
  // Only a whole head earns the long period: a head trickled in and abandoned would
  // otherwise hold the session for minutes.
  set_period(timeouts.request);
  ex->request_framing = read.framing;
  ex->request_body_length = read.length;
  process_request_head(ex, read.refusal);
}

void connection::process_request_head(const exchange_ptr& ex, const std::string& framing_refusal) {
  // One snapshot for the whole exchange, taken once its head is here: a kept connection
  // that waited through a reload runs its next request with the new settings, and a
  // reload from here on is for the next one.
  const auto running = settings_source.current();
  ex->settings = running->compiled;
  // An inspected tunnel goes on with the tools it was opened with (it may connect again).
  if (inspected_host.empty()) https_filtering = running->https_filtering;

  request_headers_map& request = ex->request;
  activity.count_request();
  // The proxy's own page reaches nothing outside, so the blacklist has nothing to
  // guard there.
  if (status_page_answer::is_for_status_page(*ex)) {
    if (framing_refusal.empty()) {
      status_page.answer_status_request(ex);
    } else {
      give_up(framing_refusal);
    }
    return;
  }
  if (is_blacklisted(*ex)) {
    quarn::log(quarn::info,
               boost::format("Url is on blacklist (%1%)") % http_log::loggable_url(request.uri()));
    close();
    return;
  }
  if (!framing_refusal.empty()) {
    give_up(framing_refusal);
    return;
  }
  if (request.has_header("Expect")) {
    if (!request.expects_continue()) {
      quarn::log(quarn::error, boost::format("[%1%]Got an unknown expect parameter.") % id);
      refuse(expectation_failed_reply);
      return;
    }
    const std::size_t length = std::min(std::strlen(continue_reply), browser_buffer.size());
    std::memcpy(browser_buffer.data(), continue_reply, length);
    request.remove_header("Expect");
    asio::async_write(*browser_stream, browser_buffer.buffer(length),
                      next(this, &connection::handle_continue_written, ex));
    return;
  }
  if (!cached.serve_from_cache(*ex, false)) upstream.connect_to_server(ex);
}

bool connection::is_blacklisted(const exchange& ex) {
  return is_url_blacklisted_safely(*ex.settings, ex.request.uri(), id);
}

void connection::handle_continue_written(const exchange_ptr& ex,
                                         const boost::system::error_code& error, std::size_t) {
  // On a failure the browser is gone; there is nobody to forward its request for.
  if (!step_succeeded(error)) return;
  upstream.connect_to_server(ex);
}

void connection::finish_exchange(const exchange_ptr& ex) {
  if (keep_alive) {
    next_request(ex);
  } else {
    end_after_response();
  }
}

void connection::next_request(const exchange_ptr& ex) {
  previous_exchange = ex;
  start();
}
