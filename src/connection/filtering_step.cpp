#include "connection/filtering_step.hpp"

#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/page/file_fetcher.hpp"
#include "connection/page/filter_decision.hpp"
#include "connection/page/filter_safety.hpp"
#include "connection/proxy_state.hpp"
#include "connection/status/proxy_activity.hpp"
#include "connection/whole_write.hpp"
#include "http/loggable_text.hpp"

namespace asio = boost::asio;

namespace {

/// The one log line, and the count, of a compressed page that could not be decoded.
void note_sent_as_received(status::proxy_activity& activity, int id, const std::string& uri,
                           const file_fetcher& fetcher) {
  activity.count_compressed_as_received();
  quarn::log(quarn::info,
             boost::format("[%1%]Compressed page sent as received, not filtered (%2%): %3%") % id %
                 http_log::loggable_url(uri) % fetcher.decoding_failure());
}

}  // namespace

bool filtering_step::request_may_be_filtered(const exchange& ex) const {
  return request_filtering_refusal(*ex.settings, ex.request.path(),
                                   ex.request.get_header("User-Agent"),
                                   session.id) == filtering_refusal::none;
}

request_headers_map::accept_encoding_upstream filtering_step::accept_encoding_upstream(
    const exchange& ex) const {
  return accept_encoding_for(ex.settings->values.forward_accept_encoding,
                             request_may_be_filtered(ex));
}

bool filtering_step::should_filter(const exchange& ex, bool head_parsed) {
  if (!ex.settings->values.use_fetching) return false;
  if (!is_filterable_page(ex.response)) return false;
  if (!request_may_be_filtered(ex)) return false;
  switch (page_verdict_of(ex.response, head_parsed)) {
    case page_verdict::filter: return true;
    case page_verdict::relay: return false;
    case page_verdict::undecodable: break;
  }
  session.activity.count_compressed_as_received();
  quarn::log(quarn::info, boost::format("[%1%]Page sent as received, not filtered (%2%): "
                                        "Content-Encoding \"%3%\" cannot be decoded") %
                              session.id % http_log::loggable_url(ex.request.uri()) %
                              content_encoding_of(ex.response));
  return false;
}

void filtering_step::hand_over_to_fetcher(const session_core::exchange_ptr& ex,
                                          std::size_t head_size, bool chunked) {
  std::shared_ptr<file_fetcher>& fetcher = session.fetcher;
  // The previous page's fetcher is idle by now; its memory serves this page.
  page_memory memory = fetcher ? fetcher->take_memory() : page_memory{};
  fetcher = std::make_shared<file_fetcher>(
      ex->settings, *session.server_stream,
      // Called only from the fetcher's handlers, which hold the session.
      [this, ex](const boost::system::error_code& error) { handle_file_fetching(ex, error); },
      [this, ex] { handle_fetch_overflow(ex); }, session.weak_from_this(), session.id,
      std::move(memory));
  fetcher->session_idle = &session.idle;
  if (session.state != nullptr) fetcher->budget = &session.state->pages;
  if (chunked) fetcher->use_chunk_framing();
  const content_coding coding = coding_of(content_encoding_of(ex->response));
  if (coding != content_coding::identity) fetcher->decode_as(coding);
  fetcher->append(ex->response_text.data() + head_size, ex->response_text.size() - head_size);
  // The head alone stays, as received, for the overflow fall-back.
  ex->response_text.resize(head_size);
  if (fetcher->decoding_stopped()) {
    handle_fetch_overflow(ex);
    return;
  }

  if (chunked) {
    // From here the fetcher knows when the body is complete.
    ex->response_done = false;
    if (fetcher->chunks_complete()) {
      handle_file_fetching(ex, {});
    } else {
      fetcher->fetch_chunked();
    }
    return;
  }
  if (ex->response_length == -1) {
    fetcher->fetch_until_close();
  } else if (ex->body_received >= ex->response_length) {
    handle_file_fetching(ex, {});
  } else {
    fetcher->got = 0;
    fetcher->wanted = static_cast<std::uint64_t>(ex->response_length - ex->body_received);
    fetcher->fetch_length();
  }
}

void filtering_step::handle_file_fetching(const session_core::exchange_ptr& ex,
                                          const boost::system::error_code& error) {
  static constexpr session_step::name step{"connection::handle_file_fetching"};
  if (error == file_fetcher::bad_chunk_framing() && !session.closed) {
    session.give_up("Bad chunked response body.");
    return;
  }
  if (!session.step_succeeded(error, &step)) return;
  const std::shared_ptr<file_fetcher>& fetcher = session.fetcher;
  if (fetcher->mode() == file_fetcher::framing::until_close) {
    // The server's close ended the body: the browser learns of the end only by its own.
    ex->response_done = true;
    session.keep_alive = false;
  }
  if (fetcher->decoding_failed()) {
    // A page decoded only in part is no page: the browser gets the bytes it would
    // have had without the proxy.
    if (!fetcher->decoding_stopped()) {
      note_sent_as_received(session.activity, session.id, ex->request.uri(), *fetcher);
    }
    handle_fetch_overflow(ex);
    return;
  }
  // Most pages take the chain well under a millisecond: they are filtered here, which
  // spares two hand-overs between threads. A page still unfinished after a short slice
  // goes to the filter threads with its whole budget, so it holds up this event-loop
  // thread no longer than the slice; the session takes it back on its strand to send it.
  if (fetcher->filter_within(session.inline_filter_slice)) {
    handle_page_filtered(ex, fetcher);
    return;
  }
  asio::post(session.filter_executor,
             [this, self = session.shared_from_this(), ex, held = fetcher] {
               held->filter();
               asio::post(self->strand, [this, self, ex, held] { handle_page_filtered(ex, held); });
             });
}

void filtering_step::handle_page_filtered(const session_core::exchange_ptr& ex,
                                          const std::shared_ptr<file_fetcher>& filtered) {
  // Closed meanwhile (the timer, say): the page has nobody to go to.
  if (!session.step_succeeded({})) return;
  const chain_report& report = filtered->filter_report();
  session.activity.count_filtered_page(ex->request.host(), filtered->changed(), report.replacements,
                                       report.failed, status::proxy_activity::clock::now());
  filtered->send(*session.browser_stream, ex->response,
                 session.next(this, &filtering_step::handle_file_fetching_sent, ex));
}

void filtering_step::handle_file_fetching_sent(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error,
                                               std::size_t) {
  static constexpr session_step::name step{"connection::handle_file_fetching(send_err)"};
  if (!session.step_succeeded(error, &step)) return;
  filtered_out(ex);
}

void filtering_step::handle_fetch_overflow(const session_core::exchange_ptr& ex) {
  if (!session.step_succeeded({})) return;
  const std::shared_ptr<file_fetcher>& fetcher = session.fetcher;
  if (fetcher->decoding_stopped()) {
    note_sent_as_received(session.activity, session.id, ex->request.uri(), *fetcher);
  } else if (fetcher->collected > fetcher->limit) {
    session.activity.count_too_big();
  } else if (fetcher->over_budget()) {
    session.activity.count_too_big();
    quarn::log(quarn::info,
               boost::format("[%1%]Page sent unfiltered: the pages being filtered hold the most "
                             "memory allowed, %2% MiB (%3%)") %
                   session.id % (fetcher->budget->bound >> 20) %
                   http_log::loggable_url(ex->request.uri()));
  }
  const bool chunked = fetcher->mode() == file_fetcher::framing::chunked;
  ex->body_received = static_cast<std::int64_t>(fetcher->collected);
  // The relay goes on reading the chunk framing where the fetcher stopped (or ends,
  // when the fetcher read it to its end and only the decoding failed).
  if (chunked) {
    ex->response_chunks = fetcher->chunk_state();
    ex->response_done = ex->response_chunks.done();
  }

  // The server's head exactly as received, then the raw bytes collected so far.
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(ex->response_text),
                                                  asio::buffer(fetcher->body_text())};
  asio::async_write(*session.browser_stream, buffers, transfer_all_at_once{},
                    [this, self = session.shared_from_this(), ex, held = fetcher, chunked](
                        const boost::system::error_code& error, std::size_t bytes) {
                      held->release_body();
                      relay_on(ex, chunked, error, bytes);
                    });
}
