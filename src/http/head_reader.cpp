/*
 * Reads message heads from the bytes received so far. find_head locates the first head's end and
 * line ending, and the caller passes that scan on. read_request or read_response then parses the
 * bytes up to that end into a headers map. The body framing is chosen from Transfer-Encoding and
 * Content-Length, and for responses also from the request method and the status.
 */
#include "http/head_reader.hpp"

#include <limits>

#include <boost/lexical_cast.hpp>

#include "http/framing_rules.hpp"

namespace head_reader {

scan find_head(const std::string& text) {
  scan found;
  const auto crlf = text.find("\r\n\r\n");
  const auto lf = text.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) {
    if (text.size() > max_head_size) found.where = scan::state::oversized;
    return found;
  }
  // npos is the largest size_t, so when only one terminator exists it wins, and when both exist
  // the earlier one does: in "A\n\nB\r\n\r\n", lf is 1, below crlf, so the size is 3.
  if (lf < crlf) {
    found.eol = '\n';  // a char: GCC 12 at -O3 warns falsely (-Wrestrict) on the one-byte literal
    found.size = lf + 2;
  } else {
    found.eol = "\r\n";
    found.size = crlf + 4;
  }
  // A terminator found past 64 KiB still makes the head oversized rather than complete.
  found.where = found.size > max_head_size ? scan::state::oversized : scan::state::complete;
  return found;
}

request_head read_request(const std::string& text, const scan& scanned,
                          request_headers_map& request, const std::string& tunnel_host,
                          const std::string& tunnel_port) {
  request_head head;
  const std::string fields = text.substr(0, scanned.size);
  head.parsed = tunnel_host.empty()
                    ? request.parse(fields, scanned.eol)
                    : request.parse_in_tunnel(fields, scanned.eol, tunnel_host, tunnel_port);
  // A failed parse or a CONNECT request keeps framing none and no refusal.
  if (!head.parsed || request.is_connect()) return head;
  if (request.has_header("Transfer-Encoding")) {
    const std::string coding = request.get_header("Transfer-Encoding");
    // A next hop that reads the length instead would see a different body: smuggling.
    if (request.has_header("Content-Length")) {
      head.refusal = "Request with both Transfer-Encoding and Content-Length, refused.";
    } else if (framing_rules::ends_in_chunked(coding)) {
      head.framing = body_framing::chunked;
    } else {
      // Without the chunked coding last, the end of the body cannot be found.
      head.refusal = "Unsupported Transfer-Encoding in request: " + coding;
    }
    return head;
  }
  // With neither framing header, framing stays none and length 0.
  if (!request.has_header("Content-Length")) return head;
  try {
    head.length = request.content_length();
    head.framing = body_framing::length;
  } catch (const boost::bad_lexical_cast& e) {
    head.refusal = "bad_lexical_cast on request Content-Length (" +
                   request.get_header("Content-Length") + "): " + e.what();
  }
  return head;
}

namespace {

/// The Content-Length of a response, or -1 when it gives none usable.
std::int64_t response_length(const response_headers_map& response, std::string& error) {
  if (!response.has_header("Content-Length")) return -1;
  try {
    const std::uint64_t length = response.content_length();
    // A value above the int64 maximum would turn negative when cast, so it is sent to the same
    // catch, which gives -1 and the error text.
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw boost::bad_lexical_cast();
    }
    return static_cast<std::int64_t>(length);
  } catch (const boost::bad_lexical_cast& e) {
    error = e.what();
    return -1;
  }
}

}  // namespace

response_head read_response(const std::string& text, const scan& scanned,
                            response_headers_map& response, const std::string& request_method) {
  response_head head;
  head.parsed = response.parse(text.substr(0, scanned.size), scanned.eol);
  // This runs even when the parse failed. A trimmed first line of eight characters or fewer, such
  // as "HTTP/1.1" alone, is refused.
  if (response.first_line().size() <= 8) {
    head.refusal = "Couldn't parse first response line: " + response.first_line();
    return head;
  }
  head.length = response_length(response, head.length_error);
  if (framing_rules::response_has_no_body(request_method, response.status_code())) {
    head.framing = body_framing::none;
    // The length is forced to 0 even when Content-Length was given, as in a HEAD answer declaring
    // 500.
    head.length = 0;
  } else if (framing_rules::ends_in_chunked(response.get_header("Transfer-Encoding"))) {
    head.framing = body_framing::chunked;
  } else {
    // A missing or unreadable Content-Length means the body runs until the server closes.
    head.framing = head.length == -1 ? body_framing::until_close : body_framing::length;
  }
  return head;
}

}  // namespace head_reader
