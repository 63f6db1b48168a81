/*
 * Collects a response body that is to be filtered, in one of three framings, then filters it and
 * writes the head and page in one gather write, keeping its strings' memory for the next fetcher.
 * A fetch starts with fetch_length, fetch_until_close or fetch_chunked. Each read goes through
 * collect or decode, and the fetch ends in on_complete, or in on_overflow once the page passes
 * `limit`, decoding stops, or the budget refuses more memory. filter or filter_within then fills
 * out_body and send writes the response. keep_memory_within_bounds, take_memory, release_body and
 * the destructor settle what stays counted in page_memory_kept and in `budget`.
 */
#include "connection/page/file_fetcher.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/completion_condition.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/errc.hpp>

#include "config/compiled_settings.hpp"
#include "connection/page/filter_safety.hpp"
#include "connection/whole_write.hpp"
#include "http/response_headers_map.hpp"

namespace asio = boost::asio;

namespace {
// Shared by every fetcher; atomic operations keep concurrent updates from losing a count.
std::atomic<std::size_t> page_memory_kept{0};
}  // namespace

std::size_t page_memory::kept_now() { return page_memory_kept.load(); }

file_fetcher::file_fetcher(std::shared_ptr<const compiled_settings> settings,
                           session_stream& socket,
                           completion_handler on_complete, overflow_handler on_overflow,
                           std::weak_ptr<void> owner, int session_id, page_memory memory)
    : settings(std::move(settings)),
      body(std::move(memory.body)),
      on_complete(std::move(on_complete)),
      on_overflow(std::move(on_overflow)),
      socket(socket),
      out_body(std::move(memory.result)),
      spare(std::move(memory.spare)),
      document(std::move(memory.document)),
      owner(std::move(owner)),
      session_id(session_id) {
  // The handed-over strings keep their capacity but drop the previous page's bytes.
  body.clear();
  out_body.clear();
  spare.clear();
  document.clear();
}

file_fetcher::~file_fetcher() {
  // A fetcher destroyed with memory still kept takes its share out of the total and returns its
  // budget.
  page_memory_kept -= kept_bytes;
  return_budget();
}

// budget_held only grows. For example, with 4 MiB held, asking for 6 MiB takes 2 MiB more, and
// asking for 3 MiB takes nothing. A refusal leaves budget_held unchanged.
bool file_fetcher::hold(std::size_t bytes) {
  if (budget == nullptr || bytes <= budget_held) return true;
  if (!budget->take(bytes - budget_held)) {
    refused_by_budget = true;
    return false;
  }
  budget_held = bytes;
  return true;
}

void file_fetcher::return_budget() {
  if (budget != nullptr) budget->give_back(budget_held);
  budget_held = 0;
}

boost::system::error_code file_fetcher::bad_chunk_framing() {
  return boost::system::errc::make_error_code(boost::system::errc::bad_message);
}

void file_fetcher::use_chunk_framing() {
  mode_ = framing::chunked;
  // Fresh chunk state, so no framing from an earlier body carries over.
  chunks.reset();
}

void file_fetcher::decode_as(content_coding coding) {
  // The decoded page is bound by the same limit as the raw one.
  this->coding = coding;
  decoder = std::make_unique<content_decoder>(coding, static_cast<std::size_t>(limit));
}

std::string file_fetcher::decoding_failure() const {
  if (!decoder) return {};
  // A decoder still wanting more once the body is complete means the coded stream ended early; any
  // other failure state has the decoder's own reason.
  if (decoder->state() == content_decoder::status::more) {
    return std::string("the ") + coding_name(coding) + " stream is cut short";
  }
  return decoder->reason();
}

void file_fetcher::append(const char* data, std::size_t size) { collect(data, size); }

std::size_t file_fetcher::collect(const char* data, std::size_t size) {
  if (session_idle && size > 0) *session_idle = false;
  // feed returns how many of the bytes belong to the body, and only those are appended to `body`
  // and counted. With a decoder, the de-chunked piece goes on to it and `document` gets the
  // decoded page. Without one, `document` gets the de-chunked data directly.
  if (mode_ == framing::chunked) {
    // Bytes behind the final chunk are not part of this body.
    if (decoder) {
      coded_piece.clear();
      size = chunks.feed(data, size, &coded_piece);
      decode(coded_piece.data(), coded_piece.size());
    } else {
      size = chunks.feed(data, size, &document);
    }
  } else {
    decode(data, size);
  }
  body.append(data, size);
  collected += size;
  return size;
}

void file_fetcher::decode(const char* data, std::size_t size) {
  // Once the decoder leaves `more`, later bytes still go into `body` raw but are no longer
  // decoded.
  if (!decoder || decoder->state() != content_decoder::status::more) return;
  decoder->feed(std::string_view(data, size), document);
}

template <typename Handler>
void file_fetcher::read(std::size_t size, std::size_t at_least, Handler handler) {
  // `handler` is a member pointer called on the fetcher the lambda holds.
  asio::async_read(socket, asio::buffer(read_buffer.data(), size),
                   asio::transfer_at_least(at_least),
                   [self = shared_from_this(), keep = owner.lock(), handler](
                       const boost::system::error_code& error, std::size_t bytes) {
                     (self.get()->*handler)(error, bytes);
                   });
}

void file_fetcher::fetch_length() {
  mode_ = framing::length;
  // The size is known, so the body is read straight into its place in the page: one
  // allocation, no copy through a buffer, and reads as large as the socket offers.
  // Never past the body (the connection may be used for the next request), and never
  // further past the limit than one buffer, as the relay takes over from there.
  const std::uint64_t remaining = wanted - got;
  // For example, with a 10 MiB limit, an 8 KiB buffer and 3 MiB collected, room is 7 MiB plus 8
  // KiB, so the body never ends more than one buffer past the limit.
  const std::uint64_t room = limit + read_buffer.size() - std::min(collected, limit);
  const auto extent = static_cast<std::size_t>(std::min(remaining, room));
  const auto needed = static_cast<std::size_t>(collected) + extent;
  // Room made by an earlier read may already exceed `needed`, so the larger size is counted. On
  // refusal, `body` shrinks back to the real bytes for the relay.
  if (!hold(std::max(needed, body.size()) + document.size())) {
    body.resize(static_cast<std::size_t>(collected));
    on_overflow();
    return;
  }
  // Resizing only ever grows here; a fetch that goes on reuses the room already made.
  if (body.size() < needed) body.resize(needed);
  socket.async_read_some(
      asio::buffer(&body[static_cast<std::size_t>(collected)], extent),
      [self = shared_from_this(), keep = owner.lock()](const boost::system::error_code& error,
                                                       std::size_t bytes) {
        self->handle_length_read(error, bytes);
      });
}

void file_fetcher::handle_length_read(const boost::system::error_code& error,
                                      std::size_t bytes) {
  if (!error) {
    if (session_idle && bytes > 0) *session_idle = false;
    decode(&body[static_cast<std::size_t>(collected)], bytes);
    collected += bytes;
    got += bytes;
  }
  // Another read only while bytes are missing, the limit is not passed and decoding still goes on.
  if (!error && got < wanted && collected <= limit && !decoding_stopped()) {
    fetch_length();  // into the room already made
    return;
  }
  body.resize(static_cast<std::size_t>(collected));  // the room not filled is no page
  if (error) {
    on_complete(error);
  } else if (got < wanted) {
    on_overflow();
  } else {
    on_complete({});
  }
}

void file_fetcher::fetch_until_close() {
  mode_ = framing::until_close;
  // At least a whole buffer is asked for, so a read ends early only on eof or an error.
  read(read_buffer.size(), read_buffer.size(), &file_fetcher::handle_until_close_read);
}

void file_fetcher::handle_until_close_read(const boost::system::error_code& error,
                                           std::size_t bytes) {
  // eof is the normal end here, and the bytes that came with it are still collected.
  if (error && error != asio::error::eof) {
    on_complete(error);
    return;
  }
  collect(read_buffer.data(), bytes);
  if (error == asio::error::eof) {
    on_complete({});
    return;
  }
  read_on(&file_fetcher::fetch_until_close);
}

void file_fetcher::fetch_chunked() {
  // At least one byte, so every piece is seen as it arrives; only the framing tells where the body
  // ends.
  read(read_buffer.size(), 1, &file_fetcher::handle_chunked_read);
}

void file_fetcher::handle_chunked_read(const boost::system::error_code& error,
                                       std::size_t bytes) {
  // End of file included: the server stopped before the final chunk.
  if (error) {
    on_complete(error);
    return;
  }
  const std::size_t used = collect(read_buffer.data(), bytes);
  // Framing the decoder rejects ends the fetch with bad_message.
  if (chunks.failed()) {
    on_complete(bad_chunk_framing());
    return;
  }
  if (chunks.done()) {
    if (used < bytes) {
      // Bytes nobody asked for: the upstream connection cannot be trusted again.
      boost::system::error_code ignored;
      socket.socket().close(ignored);
    }
    on_complete({});
    return;
  }
  read_on(&file_fetcher::fetch_chunked);
}

void file_fetcher::read_on(void (file_fetcher::*again)()) {
  if (must_stop_collecting()) {
    on_overflow();
  } else {
    (this->*again)();
  }
}

bool file_fetcher::must_stop_collecting() {
  // The budget is asked for the current size of `body` and `document` after each read.
  return collected > limit || decoding_stopped() || !hold(body.size() + document.size());
}

void file_fetcher::filter() {
  page_changed = apply_filters_safely(*settings, source(), out_body, spare, session_id, &report);
}

bool file_fetcher::filter_within(std::chrono::nanoseconds cpu_slice) {
  const auto changed =
      apply_filters_within(*settings, source(), out_body, spare, session_id, cpu_slice, &report);
  // An empty result means the slice ran out; page_changed stays as it was.
  if (!changed) return false;
  page_changed = *changed;
  return true;
}

void file_fetcher::send(session_stream& browser, response_headers_map& response,
                        sent_handler on_sent) {
  const std::string& page = page_changed ? out_body : source();

  // The page goes out whole with a Content-Length, de-chunked, and decoded when a decoder ran.
  if (mode_ == framing::chunked) response.remove_header("Transfer-Encoding");
  if (decoder) response.remove_header("Content-Encoding");
  response.set_header("Content-Length", std::to_string(page.size()));
  out_head = response.to_string();

  out_buffers.clear();
  out_buffers.push_back(asio::buffer(out_head));
  out_buffers.push_back(asio::buffer(page));
  asio::async_write(browser, out_buffers, transfer_all_at_once{},
                    [self = shared_from_this(), keep = owner.lock(), on_sent = std::move(on_sent)](
                        const boost::system::error_code& error, std::size_t bytes) {
                      // The buffers point into out_head and the page, so they are dropped before
                      // that memory can be freed.
                      self->out_buffers.clear();
                      self->keep_memory_within_bounds();
                      on_sent(error, bytes);
                    });
}

void file_fetcher::release_body() {
  // Swapping with an empty string frees the capacity, which clear would keep.
  for (std::string* s : {&body, &document, &out_body, &spare, &coded_piece}) {
    std::string().swap(*s);
  }
  page_memory_kept -= kept_bytes;
  kept_bytes = 0;
  return_budget();
}

void file_fetcher::keep_memory_within_bounds() {
  page_memory_kept -= kept_bytes;
  kept_bytes = 0;
  return_budget();  // the page is out
  std::size_t total = 0;
  for (std::string* s : {&body, &document, &out_body, &spare}) {
    // A string over kept_capacity is freed on its own; the others count toward `total`.
    if (s->capacity() > page_memory::kept_capacity) std::string().swap(*s);
    total += s->capacity();
  }
  std::size_t now = page_memory_kept.load();
  do {
    // When a failed exchange reloads `now`, the bound is checked again. For example, two 1 MiB
    // strings with 31 MiB kept elsewhere would pass 32 MiB, so everything is freed instead.
    if (now + total > page_memory::kept_in_all) {
      release_body();
      return;
    }
  } while (!page_memory_kept.compare_exchange_weak(now, now + total));
  kept_bytes = total;
}

page_memory file_fetcher::take_memory() {
  page_memory memory;
  memory.body.swap(body);
  memory.document.swap(document);
  memory.result.swap(out_body);
  memory.spare.swap(spare);
  // out_head is freed rather than handed on; page_memory has no place for it.
  std::string().swap(out_head);
  // From here the memory is in use again, no longer kept.
  page_memory_kept -= kept_bytes;
  kept_bytes = 0;
  return_budget();
  return memory;
}
