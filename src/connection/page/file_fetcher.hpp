#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "connection/page/filter_safety.hpp"
#include "connection/page/page_budget.hpp"
#include "connection/session_stream.hpp"
#include "http/chunked_decoder.hpp"
#include "http/content_decoder.hpp"

class compiled_settings;
class response_headers_map;

/// The memory one filtered page used, handed from a session's fetcher to its next one.
/// The next page is then collected and filtered in memory the process already has:
/// fresh memory costs the kernel a page fault and a clear for every 4 KiB, which on a
/// large page took longer than the filters themselves. Between pages the memory is
/// kept only within bounds: no string past `kept_capacity`, and no more than
/// `kept_in_all` bytes over all sessions; the rest is freed once its page is out.
struct page_memory {
  static constexpr std::size_t kept_capacity = 2 * 1024 * 1024;
  static constexpr std::size_t kept_in_all = 32 * 1024 * 1024;
  /// Bytes kept between pages by all sessions now.
  static std::size_t kept_now();
  std::string body;
  std::string document;
  std::string result;
  std::string spare;
};

/// Collects the whole body of a response that is to be filtered, then filters it and
/// sends it to the browser in one piece. The session makes one for each response it
/// filters, handing it the previous one's memory, and drops it when it closes.
///
/// Every read and write it starts holds the fetcher itself and its owner (the session,
/// which owns both sockets), so neither goes away while an operation is pending.
class file_fetcher : public std::enable_shared_from_this<file_fetcher> {
 public:
  /// Called once the body is complete (success) or could not be read (the error).
  using completion_handler = std::function<void(const boost::system::error_code&)>;
  /// Called when the body outgrows `limit`; the session then relays it unfiltered.
  using overflow_handler = std::function<void()>;
  /// Called when the filtered response has been written, with the write's outcome.
  using sent_handler = std::function<void(const boost::system::error_code&, std::size_t)>;

  /// How the end of the body is found.
  enum class framing { length, until_close, chunked };

  /// `socket` is the session's upstream stream; `owner` is the session, kept alive by
  /// every pending operation. `session_id` prefixes log lines.
  file_fetcher(std::shared_ptr<const compiled_settings> settings, session_stream& socket,
               completion_handler on_complete, overflow_handler on_overflow,
               std::weak_ptr<void> owner, int session_id, page_memory memory = {});

  file_fetcher(const file_fetcher&) = delete;
  file_fetcher& operator=(const file_fetcher&) = delete;
  ~file_fetcher();

  /// The error `on_complete` receives when the chunk framing of the body is bad.
  static boost::system::error_code bad_chunk_framing();

  /// Reads the body as chunked from now on: its end is found from the chunk framing and
  /// its chunk data is collected de-chunked as it arrives. Call before `append`.
  void use_chunk_framing();
  /// Undoes `coding` (gzip, deflate, br or zstd) as the body arrives: the filters then read
  /// the decoded page, and `send` drops Content-Encoding. The raw bytes are kept all the
  /// same, for the page to go out as received if decoding fails. Call before `append`.
  void decode_as(content_coding coding);
  /// The body is being decoded and decoding has stopped short of a whole page: the
  /// stream is corrupt, too big or a bomb, or (once the body is complete) unfinished.
  bool decoding_failed() const {
    return decoder && decoder->state() != content_decoder::status::finished;
  }
  /// Decoding stopped before the body did with the body still arriving: the page goes out as
  /// received from here, as on overflow.
  bool decoding_stopped() const {
    return decoder && decoder->state() != content_decoder::status::more &&
           decoder->state() != content_decoder::status::finished;
  }
  /// Why decoding failed, for a log line.
  std::string decoding_failure() const;
  /// Adds body bytes that have already been read (those that came with the head). In
  /// chunked mode only the bytes up to the end of the body are kept.
  void append(const char* data, std::size_t size);
  /// Reads `wanted` bytes (set `got` = 0 and `wanted` first); never reads past them.
  void fetch_length();
  /// Reads until the server closes.
  void fetch_until_close();
  /// Reads until the final chunk and its trailers have arrived.
  void fetch_chunked();

  /// The raw bytes collected so far, chunk framing included.
  const std::string& body_text() const { return body; }
  /// In chunked mode: the framing has been read to its end.
  bool chunks_complete() const { return chunks.done(); }
  /// The state of the chunk framing after the bytes collected so far.
  const chunked_decoder& chunk_state() const { return chunks; }
  /// How the end of the body is found.
  framing mode() const { return mode_; }

  /// Runs the filter chain over the collected document. Touches only the fetcher's own
  /// strings and the read-only settings, so it may run on any thread while the session
  /// waits; a filter that fails leaves the page as received (logged).
  void filter();
  /// `filter` on the calling thread with at most `cpu_slice` of its CPU time: false
  /// when the chain ran past it, and `filter` is then still to run.
  bool filter_within(std::chrono::nanoseconds cpu_slice);
  /// After `filter`: whether the chain changed the page, and what it did.
  bool changed() const { return page_changed; }
  const chain_report& filter_report() const { return report; }

  /// Writes the whole response, `response` with a fresh Content-Length (and no
  /// Transfer-Encoding), in one gather write to `browser`: the filtered page when
  /// `filter` changed it, the page as received otherwise. `on_sent` gets the write's
  /// outcome. Call on the session's strand.
  void send(session_stream& browser, response_headers_map& response,
            sent_handler on_sent);

  /// Frees all the fetcher's memory once the collected bytes have been sent elsewhere.
  void release_body();

  /// Empties the fetcher's strings and hands their memory on (see page_memory). Call
  /// only when no operation of the fetcher is pending.
  page_memory take_memory();

  /// Where the memory the page takes is counted, when given: past its bound the body
  /// is relayed unfiltered (`on_overflow`, with `over_budget` true).
  page_budget* budget = nullptr;
  /// The budget refused the page more memory.
  bool over_budget() const { return refused_by_budget; }

  /// The session's inactivity flag, when given: every read that brings bytes clears
  /// it, so a slow but steady page is not taken for a silent session. The reads
  /// complete on the session's strand, like the session's own handlers.
  bool* session_idle = nullptr;

  /// Source of the two filter lists.
  const std::shared_ptr<const compiled_settings> settings;
  /// Bytes read so far in a fetch by length.
  std::uint64_t got = 0;
  /// Bytes to read in a fetch by length.
  std::uint64_t wanted = 0;
  /// The raw body bytes collected, chunk framing included. Nothing is reserved before
  /// the first byte arrives. While a body of known length is read into it, it also
  /// holds the room for the bytes still to come (its size is then past `collected`).
  std::string body;
  /// Bound by the session to its fetch completion step.
  completion_handler on_complete;
  /// Bound by the session to its overflow fall-back.
  overflow_handler on_overflow;
  /// The socket the body is read from.
  session_stream& socket;
  /// Receives each read of a chunked or until-close body; the session's own buffers stay
  /// untouched. Left uninitialised: only bytes a read has written are ever looked at.
  std::array<char, 8192> read_buffer;
  /// All body bytes collected, the share that came with the head included.
  std::uint64_t collected = 0;
  /// The largest page filtered (10 MiB): past it a body is relayed unfiltered.
  static constexpr std::uint64_t page_limit = 10485760;
  /// Past this many collected bytes the body is relayed unfiltered.
  std::uint64_t limit = page_limit;
  /// The outgoing head and body, for one gather write; they point into `out_head` and
  /// `out_body`, which must outlive the write.
  std::vector<boost::asio::const_buffer> out_buffers;
  /// The serialised outgoing head.
  std::string out_head;
  /// The outgoing body when the filters changed the page.
  std::string out_body;
  /// Working space of the filter chain.
  std::string spare;
  /// In chunked mode, the chunk data collected so far; when decoding, the decoded page.
  /// Either is the document the filter chain works on; other bodies are filtered
  /// straight from `body`.
  std::string document;

 private:
  void handle_length_read(const boost::system::error_code& error, std::size_t bytes);
  void handle_until_close_read(const boost::system::error_code& error, std::size_t bytes);
  void handle_chunked_read(const boost::system::error_code& error, std::size_t bytes);
  /// Adds bytes read in the current mode; returns how many belonged to the body.
  std::size_t collect(const char* data, std::size_t size);
  /// Feeds body bytes (de-chunked) to the decoder while it still takes them.
  void decode(const char* data, std::size_t size);
  /// Starts a read into `read_buffer`, at least `at_least` bytes into its first `size`.
  template <typename Handler>
  void read(std::size_t size, std::size_t at_least, Handler handler);

  /// Once the page is out: keeps the strings' memory for the next page within the
  /// bounds of page_memory, frees the rest.
  void keep_memory_within_bounds();
  /// Bytes of this fetcher counted in page_memory::kept_now().
  std::size_t kept_bytes = 0;
  /// Makes sure `budget` counts `bytes` for this page; false when it refused them.
  bool hold(std::size_t bytes);
  /// After a read that did not end the body: the page can no longer be filtered (past
  /// its limit, undecodable, or refused by the budget) and goes out as received.
  bool must_stop_collecting();
  /// After a read that did not end the body: the overflow when the page can no longer
  /// be collected, else the next read, by `again`.
  void read_on(void (file_fetcher::*again)());
  /// Returns what `budget` counts for this page.
  void return_budget();
  /// Bytes of this fetcher counted in `budget`.
  std::size_t budget_held = 0;
  bool refused_by_budget = false;
  /// `filter` changed the page: `out_body` holds it.
  bool page_changed = false;
  /// What `filter` did.
  chain_report report;
  /// The document the filters read: the de-chunked one for a chunked body.
  const std::string& source() const {
    return mode_ == framing::chunked || decoder ? document : body;
  }

  /// Undoes the content coding, when the body has one.
  std::unique_ptr<content_decoder> decoder;
  /// The coding `decoder` undoes.
  content_coding coding = content_coding::identity;
  /// De-chunked bytes of one read, on their way to the decoder.
  std::string coded_piece;
  /// Tracks (and removes) the chunk framing in chunked mode.
  chunked_decoder chunks;
  framing mode_ = framing::length;
  /// The session; locked by each pending operation.
  std::weak_ptr<void> owner;
  int session_id;
};
