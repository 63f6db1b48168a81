#pragma once
// Reading a message head, the same way in both directions: where the head ends in the
// bytes received so far, the size limit, the parse, and how the body behind the head
// is framed. No socket here: the session feeds it what it has read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/request_headers_map.hpp"
#include "http/response_headers_map.hpp"

/// How the end of the body behind a head is found.
enum class body_framing { none, length, chunked, until_close };

namespace head_reader {

/// Largest request or response head accepted; a longer one ends the session.
inline constexpr std::size_t max_head_size = 64 * 1024;

/// Where the first head in the bytes received so far stands.
struct scan {
  enum class state { incomplete, complete, oversized };
  state where = state::incomplete;
  /// The head's size, its terminator included (when complete).
  std::size_t size = 0;
  /// The line end in use: "\r\n", or "\n" when the earlier terminator is "\n\n".
  std::string eol;
};

/// Finds the end of the first head in `text`: the earliest "\r\n\r\n" or "\n\n", so a
/// bare-LF head is not merged with a pipelined CRLF head behind it. A head, or the bytes
/// of one still unended, past `max_head_size` is oversized.
scan find_head(const std::string& text);

/// A request head read, with the framing of its body.
struct request_head {
  /// The head parsed; nothing else is set when it did not.
  bool parsed = false;
  body_framing framing = body_framing::none;
  /// The body's Content-Length, for `body_framing::length`.
  std::uint64_t length = 0;
  /// Why the body's end cannot be found for certain, when it cannot; the request is
  /// then refused with this line.
  std::string refusal;
};

/// Parses the `scanned` head at the start of `text` into `request`, and frames its body.
/// Inside an inspected tunnel (`tunnel_host` not empty) the target is an origin-form
/// one on that host and port.
request_head read_request(const std::string& text, const scan& scanned,
                          request_headers_map& request, const std::string& tunnel_host,
                          const std::string& tunnel_port);

/// A response head read, with the framing of its body.
struct response_head {
  /// The whole head parsed, reason phrase included; a head that did not is relayed but
  /// never rewritten.
  bool parsed = false;
  /// The first line is too short to be a status line: the line to refuse it with.
  std::string refusal;
  body_framing framing = body_framing::none;
  /// The Content-Length, or -1 when there is none usable (and for no body: 0).
  std::int64_t length = -1;
  /// A Content-Length that could not be read: why, for the log.
  std::string length_error;
};

/// Parses the `scanned` head at the start of `text` into `response`, and frames its
/// body: none for a HEAD request's answer (`request_method`) and every 1xx, 204 and 304;
/// chunked when Transfer-Encoding ends in chunked; by length when Content-Length gives
/// one; until the server's close otherwise.
response_head read_response(const std::string& text, const scan& scanned,
                            response_headers_map& response, const std::string& request_method);

}  // namespace head_reader
