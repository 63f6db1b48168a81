// Session life cycle: construction, the inactivity timer, teardown, and the reading of
// the browser's request head up to the hand-over to the upstream side.
#include "connection/connection.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/settings_publisher.hpp"
#include "connection/page/url_blacklist_check.hpp"
#include "connection/status/proxy_activity.hpp"
#include "http/head_reader.hpp"
#include "http/loggable_text.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::atomic<int> session_counter{0};

/// Serialises the teardown of every session of the process.
std::mutex& close_mutex() {
  static std::mutex lock;
  return lock;
}

void shutdown_and_close(tcp::socket& socket) {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);  // a failed close leaves nothing we could do; the socket is gone
}

/// Closes with a reset (RST) instead of an orderly end of stream (FIN).
void reset_and_close(tcp::socket& socket) {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.set_option(tcp::socket::linger(true, 0), ignored);
  socket.close(ignored);
}

std::chrono::steady_clock::duration timer_period(session_timeouts::period period) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
}

constexpr char continue_reply[] = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr char expectation_failed_reply[] = "HTTP/1.1 417 Expectation Failed\r\n\r\n";
constexpr char bad_connect_reply[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

connection::connection(asio::io_context& io_context, const settings_publisher& settings_source,
                       tcp::resolver& resolver, asio::io_context::executor_type filter_executor,
                       std::chrono::nanoseconds inline_filter_slice,
                       const session_timeouts& timeouts, status::proxy_activity& activity)
    : strand(asio::make_strand(io_context)),
      timer(strand),
      filter_executor(filter_executor),
      inline_filter_slice(inline_filter_slice),
      browser_stream(strand),
      browser_socket(browser_stream.socket()),
      server_stream(strand),
      server_socket(server_stream.socket()),
      resolver(resolver),
      id(session_counter.fetch_add(1)),
      settings_source(settings_source),
      activity(activity),
      timeouts(timeouts),
      pipes(id) {
}

connection::~connection() {
  ended_count.fetch_add(1, std::memory_order_relaxed);
}

std::atomic<std::uint64_t> connection::ended_count{0};

std::uint64_t connection::ended_sessions() { return ended_count.load(std::memory_order_relaxed); }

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

bool connection::step_succeeded(const boost::system::error_code& error,
                                const session_step::name* step, const std::string& detail) {
  if (closed) return false;
  if (error) {
    if (step != nullptr) log_step_error(*step, error.message() + detail);
    close();
    return false;
  }
  idle = false;
  return true;
}

void connection::log_step_error(session_step::name step, const std::string& what) const {
  quarn::log(quarn::error, boost::format("[%1%]ERROR on %2%: %3%") % id % step.text % what);
}

void connection::give_up(const std::string& reason) {
  quarn::log(quarn::error, boost::format("[%1%]%2%") % id % reason);
  close();
}

void connection::close() {
  if (closed) return;
  std::lock_guard<std::mutex> guard(close_mutex());
  if (closed) return;
  closed = true;

  try {
    timer.cancel();
  } catch (const boost::system::system_error&) {
    // A failed cancel counts as done: the session is over anyway.
  }
  if (fetcher) {
    // Destroyed after the current handler, which may be one of the fetcher's own.
    std::shared_ptr<file_fetcher> doomed(std::move(fetcher));
    asio::post(strand, [doomed] {});
  }
  shutdown_and_close(server_socket);
  if (browser_stream.secured() && !browser_tls_finished) {
    // TLS ended without close_notify reads as "cut short" to some browsers and as
    // "done" to others; a reset leaves no doubt.
    reset_and_close(browser_socket);
  } else {
    shutdown_and_close(browser_socket);
  }
}

void connection::end_after_response() {
  if (closed || !browser_stream.secured()) {
    close();
    return;
  }
  browser_tls_finished = true;
  // The browser's own close_notify, which ends the wait, is not waited for long.
  set_timeout(timeouts.head);
  browser_stream.tls().async_shutdown(
      [self = shared_from_this()](const boost::system::error_code&) { self->close(); });
}

void connection::set_timeout(session_timeouts::period seconds) {
  timeout_seconds = seconds;
  try {
    timer.expires_after(timer_period(seconds));
  } catch (const boost::system::system_error& e) {
    log_step_error(session_step::set_timeout, e.code().message());
    close();
    return;
  }
  wait_for_tick();
}

void connection::wait_for_tick() {
  timer.async_wait(next(&connection::handle_timeout));
}

void connection::handle_timeout(const boost::system::error_code& error) {
  // Re-arming cancels the pending wait; that wait's end says nothing about idleness.
  if (error == asio::error::operation_aborted || closed) return;
  if (idle) {
    close();
    return;
  }
  idle = true;
  try {
    timer.expires_after(timer_period(timeout_seconds));
  } catch (const boost::system::system_error&) {
    // Nothing is pending on the timer here, so there was nothing to cancel.
  }
  wait_for_tick();
}

void connection::read_browser_headers(const exchange_ptr& ex) {
  // (Not under TLS: decrypted bytes may already wait inside the stream, unseen by a wait.)
  if (!browser_buffer.allocated() && !browser_stream.secured()) {
    // A browser opens connections before it needs them; an open one that has sent
    // nothing yet takes no buffer until there is something to read.
    browser_socket.async_wait(tcp::socket::wait_read,
                              next(&connection::handle_browser_readable, ex));
    return;
  }
  browser_stream.async_read_some(browser_buffer.buffer(),
                                 next(&connection::handle_browser_read_headers, ex));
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
  // A browser that goes away between requests is no error.
  const bool ordinary_end = error == asio::error::eof || error == asio::error::connection_refused ||
                            error == asio::error::operation_aborted ||
                            error == asio::error::connection_reset;
  if (!step_succeeded(error, ordinary_end ? nullptr : &session_step::browser_read_headers)) {
    return;
  }
  ex->request_text.append(browser_buffer.data(), bytes);
  examine_request_text(ex);
}

std::optional<head_reader::scan> connection::whole_head(const exchange_ptr& ex,
                                                       const std::string& text,
                                                       const char* side,
                                                       void (connection::*read_more)(
                                                           const exchange_ptr&)) {
  const head_reader::scan head = head_reader::find_head(text);
  switch (head.where) {
    case head_reader::scan::state::complete:
      return head;
    case head_reader::scan::state::oversized:
      give_up(std::string(side) + " head over " + std::to_string(head_reader::max_head_size) +
              " bytes, refused.");
      break;
    case head_reader::scan::state::incomplete:
      (this->*read_more)(ex);
      break;
  }
  return std::nullopt;
}

void connection::examine_request_text(const exchange_ptr& ex) {
  const auto found = whole_head(ex, ex->request_text, "Request", &connection::read_browser_headers);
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
    refusal_text = bad_connect_reply;
    asio::async_write(browser_stream, asio::buffer(refusal_text),
                      next(&connection::handle_refusal_written));
    return;
  }
  if (!read.parsed) {
    give_up("Couldn't parse the header correctly.");
    return;
  }
  // Only a whole head earns the long period: a head trickled in and abandoned would
  // otherwise hold the session for minutes.
  timeout_seconds = timeouts.request;
  ex->request_framing = read.framing;
  ex->request_body_length = read.length;
  process_request_head(ex, read.refusal);
}

void connection::process_request_head(const exchange_ptr& ex,
                                      const std::string& framing_refusal) {
  // One snapshot for the whole request, taken once its head is here: a kept connection
  // that waited through a reload runs its next request with the new settings, and a
  // reload from here on is for the next one.
  const auto running = settings_source.current();
  settings = running->compiled;
  // An inspected tunnel goes on with the tools it was opened with (it may connect again).
  if (inspected_host.empty()) https_filtering = running->https_filtering;
  use_fetching = settings->values.use_fetching;

  const request_headers_map& request = ex->request;
  activity.count_request();
  // The proxy's own page reaches nothing outside, so the blacklist has nothing to
  // guard there.
  if (is_for_status_page(*ex)) {
    if (framing_refusal.empty()) {
      answer_status_request(ex);
    } else {
      give_up(framing_refusal);
    }
    return;
  }
  if (is_blacklisted(request.uri())) {
    quarn::log(quarn::info, boost::format("Url is on blacklist (%1%)") %
                                http_log::loggable_url(request.uri()));
    close();
    return;
  }
  if (!framing_refusal.empty()) {
    give_up(framing_refusal);
    return;
  }
  if (request.has_header("Expect")) {
    const bool continue_expected = request.expects_continue();
    const char* reply = continue_expected ? continue_reply : expectation_failed_reply;
    const std::size_t length = std::min(std::strlen(reply), browser_buffer.size());
    std::memcpy(browser_buffer.data(), reply, length);
    if (continue_expected) {
      ex->request.remove_header("Expect");
      asio::async_write(browser_stream, browser_buffer.buffer(length),
                        next(&connection::handle_continue_written, ex));
    } else {
      quarn::log(quarn::error, boost::format("[%1%]Got an unknown expect parameter.") % id);
      asio::async_write(browser_stream, browser_buffer.buffer(length),
                        next(&connection::handle_expectation_failed_written));
    }
    return;
  }
  if (!serve_from_cache(*ex, false)) connect_to_server(ex);
}

bool connection::is_blacklisted(const std::string& url) {
  return is_url_blacklisted_safely(*settings, url, id);
}

void connection::handle_continue_written(const exchange_ptr& ex,
                                         const boost::system::error_code& error, std::size_t) {
  // On a failure the browser is gone; there is nobody to forward its request for.
  if (!step_succeeded(error)) return;
  connect_to_server(ex);
}

void connection::handle_expectation_failed_written(const boost::system::error_code&,
                                                   std::size_t) {
  end_after_response();
}
