// Filtering in a session: the decision to filter a response, the hand-over of its body
// to the fetcher, the filtered response's completion, and the fall-back to the plain
// relay when a body outgrows the fetcher.
#include <boost/asio/placeholders.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/connection.hpp"
#include "connection/page/filter_decision.hpp"
#include "connection/page/filter_safety.hpp"
#include "http/framing_rules.hpp"
#include "connection/status/proxy_activity.hpp"
#include "connection/whole_write.hpp"

namespace asio = boost::asio;

namespace {

/// The one log line, and the count, of a compressed page that could not be decoded.
void note_sent_as_received(status::proxy_activity& activity, int id, const std::string& uri,
                           const file_fetcher& fetcher) {
  activity.count_compressed_as_received();
  quarn::log(quarn::info,
             boost::format("[%1%]Compressed page sent as received, not filtered (%2%): %3%") %
                 id % uri % fetcher.decoding_failure());
}

}  // namespace

bool connection::request_may_be_filtered() {
  return request_filtering_refusal(*settings, request.path(), request.get_header("User-Agent"),
                                   id) == filtering_refusal::none;
}

request_headers_map::accept_encoding_upstream connection::accept_encoding_upstream() {
  return accept_encoding_for(settings->values.forward_accept_encoding, request_may_be_filtered());
}

bool connection::should_filter(bool head_parsed) {
  if (!use_fetching) return false;
  if (!is_filterable_page(response)) return false;
  if (!request_may_be_filtered()) return false;
  switch (page_verdict_of(response, head_parsed)) {
    case page_verdict::filter: return true;
    case page_verdict::relay: return false;
    case page_verdict::undecodable: break;
  }
  activity.count_compressed_as_received();
  quarn::log(quarn::info, boost::format("[%1%]Page sent as received, not filtered (%2%): "
                                        "Content-Encoding \"%3%\" cannot be decoded") %
                              id % request.uri() % content_encoding_of(response));
  return false;
}

void connection::hand_over_to_fetcher(std::size_t head_size, bool chunked) {
  // The previous page's fetcher is idle by now; its memory serves this page.
  page_memory memory = fetcher ? fetcher->take_memory() : page_memory{};
  fetcher = std::make_shared<file_fetcher>(
      settings, server_stream,
      // Called only from the fetcher's handlers, which hold the session.
      [this](const boost::system::error_code& error) { handle_file_fetching(error); },
      [this] { handle_fetch_overflow(); }, weak_from_this(), id, std::move(memory));
  fetcher->session_idle = &idle;
  if (chunked) fetcher->use_chunk_framing();
  const content_coding coding = coding_of(content_encoding_of(response));
  if (coding != content_coding::identity) fetcher->decode_as(coding);
  fetcher->append(response_text.data() + head_size, response_text.size() - head_size);
  // The head alone stays, as received, for the overflow fall-back.
  response_text.resize(head_size);
  if (fetcher->decoding_stopped()) {
    handle_fetch_overflow();
    return;
  }

  if (chunked) {
    // From here the fetcher knows when the body is complete.
    response_done = false;
    if (fetcher->chunks_complete()) {
      handle_file_fetching({});
    } else {
      fetcher->fetch_chunked();
    }
    return;
  }
  if (response_length == -1) {
    fetcher->fetch_until_close();
  } else if (body_received >= response_length) {
    handle_file_fetching({});
  } else {
    fetcher->got = 0;
    fetcher->wanted = static_cast<std::uint64_t>(response_length - body_received);
    fetcher->fetch_length();
  }
}

void connection::handle_file_fetching(const boost::system::error_code& error) {
  if (error == file_fetcher::bad_chunk_framing() && !closed) {
    give_up("Bad chunked response body.");
    return;
  }
  if (!step_succeeded(error, "connection::handle_file_fetching")) return;
  if (fetcher->mode() == file_fetcher::framing::until_close) {
    // The server's close ended the body: the browser learns of the end only by its own.
    response_done = true;
    keep_alive = false;
  }
  if (fetcher->decoding_failed()) {
    // A page decoded only in part is no page: the browser gets the bytes it would
    // have had without the proxy.
    if (!fetcher->decoding_stopped()) note_sent_as_received(activity, id, request.uri(), *fetcher);
    handle_fetch_overflow();
    return;
  }
  // Most pages take the chain well under a millisecond: they are filtered here, which
  // spares two hand-overs between threads. A page still unfinished after a short slice
  // goes to the filter threads with its whole budget, so it holds up this event-loop
  // thread no longer than the slice; the session takes it back on its strand to send it.
  if (fetcher->filter_within(inline_filter_slice)) {
    handle_page_filtered(fetcher);
    return;
  }
  asio::post(filter_executor, [self = shared_from_this(), held = fetcher] {
    held->filter();
    asio::post(self->strand, [self, held] { self->handle_page_filtered(held); });
  });
}

void connection::handle_page_filtered(const std::shared_ptr<file_fetcher>& filtered) {
  // Closed meanwhile (the timer, say): the page has nobody to go to.
  if (!step_succeeded({})) return;
  const chain_report& report = filtered->filter_report();
  activity.count_filtered_page(request.host(), filtered->changed(), report.replacements,
                               report.failed, status::proxy_activity::clock::now());
  auto self = shared_from_this();
  filtered->send(browser_stream, response,
                 [self](const boost::system::error_code& error, std::size_t bytes) {
                   self->handle_file_fetching_sent(error, bytes);
                 });
}

void connection::handle_file_fetching_sent(const boost::system::error_code& error,
                                           std::size_t) {
  if (!step_succeeded(error, "connection::handle_file_fetching(send_err)")) return;
  finish_response();
}

void connection::handle_fetch_overflow() {
  if (!step_succeeded({})) return;
  if (fetcher->decoding_stopped()) {
    note_sent_as_received(activity, id, request.uri(), *fetcher);
  } else if (fetcher->collected > fetcher->limit) {
    activity.count_too_big();
  }
  const bool chunked = fetcher->mode() == file_fetcher::framing::chunked;
  body_received = static_cast<std::int64_t>(fetcher->collected);
  // The relay goes on reading the chunk framing where the fetcher stopped (or ends,
  // when the fetcher read it to its end and only the decoding failed).
  if (chunked) {
    response_chunks = fetcher->chunk_state();
    response_done = response_chunks.done();
  }

  // The server's head exactly as received, then the raw bytes collected so far.
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(response_text),
                                                  asio::buffer(fetcher->body_text())};
  asio::async_write(browser_stream, buffers, transfer_all_at_once{},
                    [self = shared_from_this(), held = fetcher, chunked](
                        const boost::system::error_code& error, std::size_t bytes) {
                      held->release_body();
                      if (chunked) {
                        self->handle_browser_write_chunk(error, bytes);
                      } else {
                        self->handle_browser_write(error, bytes);
                      }
                    });
}
