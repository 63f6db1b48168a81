#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

class settings;

/// Collects the whole body of a response that is to be filtered, then filters it and
/// sends it to the browser in one piece. One per request: the session creates a fresh
/// one whenever it starts reading a request and drops it when it closes.
class file_fetcher {
 public:
  /// Called once the body is complete (success) or could not be read (the error).
  using completion_handler = std::function<void(const boost::system::error_code&)>;
  /// Called when the body outgrows `limit`; the session then relays it unfiltered.
  using overflow_handler = std::function<void()>;

  /// `socket` is the session's upstream socket; both live as long as the session.
  file_fetcher(const ::settings& settings, boost::asio::ip::tcp::socket& socket,
               completion_handler on_complete, overflow_handler on_overflow)
      : settings(settings),
        on_complete(std::move(on_complete)),
        on_overflow(std::move(on_overflow)),
        socket(socket) {}

  file_fetcher(const file_fetcher&) = delete;
  file_fetcher& operator=(const file_fetcher&) = delete;

  /// Source of the two filter lists.
  const ::settings& settings;
  /// Bytes read so far in a fetch by length.
  std::uint64_t got = 0;
  /// Bytes to read in a fetch by length.
  std::uint64_t wanted = 0;
  /// The raw body bytes collected, chunk framing included.
  std::ostringstream body;
  /// Bound by the session to its fetch completion step.
  completion_handler on_complete;
  /// Bound by the session to its overflow fall-back.
  overflow_handler on_overflow;
  /// The socket the body is read from.
  boost::asio::ip::tcp::socket& socket;
  /// Receives each read; the session's own buffers stay untouched.
  std::array<char, 8192> read_buffer{};
  /// All body bytes collected, the share that came with the head included.
  std::uint64_t collected = 0;
  /// Past this many collected bytes the body is relayed unfiltered (10 MiB).
  std::uint64_t limit = 10485760;
  /// The outgoing head and body, for one gather write; they point into `out_head` and
  /// `out_body`, which must outlive the write.
  std::vector<boost::asio::const_buffer> out_buffers;
  /// The serialised outgoing head.
  std::string out_head;
  /// The outgoing (filtered) body.
  std::string out_body;
  /// The document the filter chain works on.
  std::string document;
};
