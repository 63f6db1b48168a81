// Filtering in a session: the decision to filter a response, the hand-over of its body
// to the fetcher, the filtered response's completion, and the fall-back to the plain
// relay when a body outgrows the fetcher.
#include <boost/asio/placeholders.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"
#include "connection/filter_safety.hpp"
#include "connection/framing_rules.hpp"
#include "connection/whole_write.hpp"
#include "http/ascii_text.hpp"

namespace asio = boost::asio;

namespace {

/// Whether the body arrives as it is or only chunked: a single Transfer-Encoding line,
/// if any, whose value is just "chunked". Any other coding would leave bytes the filters
/// cannot read, and dropping its header would corrupt the page.
bool body_is_readable(const response_headers_map& response) {
  int lines = 0;
  bool chunked_only = true;
  for (const auto& [name, value] : response.headers()) {
    if (http_text::to_lower(name) != "transfer-encoding") continue;
    ++lines;
    chunked_only = http_text::to_lower(http_text::trim(value)) == "chunked";
  }
  return lines == 0 || (lines == 1 && chunked_only);
}

}  // namespace

bool connection::should_filter(bool head_parsed) {
  if (!use_fetching) return false;
  if (request.path().find("calmpage=off") != std::string::npos) return false;
  if (response.status_code() != "200") return false;
  if (!is_text_html(response.get_header("Content-Type"))) return false;
  if (!is_user_agent_whitelisted_safely(settings, request.get_header("User-Agent"), id)) {
    return false;
  }
  // A page is rewritten only when its head and its body framing are fully understood.
  return head_parsed && body_is_readable(response);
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
  fetcher->append(response_text.data() + head_size, response_text.size() - head_size);
  // The head alone stays, as received, for the overflow fall-back.
  response_text.resize(head_size);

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
  const bool chunked = fetcher->mode() == file_fetcher::framing::chunked;
  body_received = static_cast<std::int64_t>(fetcher->collected);
  // The relay goes on reading the chunk framing where the fetcher stopped.
  if (chunked) response_chunks = fetcher->chunk_state();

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
