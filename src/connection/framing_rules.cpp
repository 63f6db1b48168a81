/*
 * Small stateless string tests that decide HTTP framing: whether Transfer-Encoding ends in
 * chunked, a status line's code, whether a response has no body, whether a connection may stay
 * open, and where a head ends.
 */
#include "connection/framing_rules.hpp"

#include "http/ascii_text.hpp"

namespace framing_rules {

// Only the last coding counts, case-insensitively and trimmed: "gzip, Chunked " gives true,
// "chunked, gzip" false.
bool ends_in_chunked(const std::string& transfer_encoding) {
  const std::string value = http_text::to_lower(transfer_encoding);
  const auto comma = value.rfind(',');
  const std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
  return http_text::trim(last) == "chunked";
}

// "HTTP/1.1 200 OK" gives "200"; a line with no space gives an empty string.
std::string status_code_of(const std::string& status_line) {
  const auto first_space = status_line.find(' ');
  if (first_space == std::string::npos) return {};
  const auto code_start = first_space + 1;
  const auto code_end = status_line.find(' ', code_start);
  return status_line.substr(code_start, code_end == std::string::npos ? std::string::npos
                                                                       : code_end - code_start);
}

bool response_has_no_body(const std::string& request_method, const std::string& status_code) {
  if (request_method == "HEAD") return true;
  // Any three-character code starting with 1 is interim.
  if (status_code.size() == 3 && status_code[0] == '1') return true;
  return status_code == "204" || status_code == "304";
}

// HTTP/1.1 stays open unless the value is exactly "close"; HTTP/1.0 only with "keep-alive"; any
// other version never.
bool allows_keep_alive(const std::string& version, const std::string& value) {
  return (version == "HTTP/1.1" && value != "close") ||
         (version == "HTTP/1.0" && value == "keep-alive");
}

// Returns the offset just past the blank line and sets `eol` to the ending used; gives npos,
// leaving `eol` untouched, while neither terminator has arrived.
std::string::size_type find_head_end(const std::string& text, std::string& eol) {
  const auto crlf = text.find("\r\n\r\n");
  const auto lf = text.find("\n\n");
  if (crlf == std::string::npos && lf == std::string::npos) return std::string::npos;
  // The earlier terminator wins, so a bare-LF head is not merged with a pipelined
  // CRLF head behind it.
  if (lf < crlf) {
    eol = '\n';  // a char: GCC 12 at -O3 warns falsely (-Wrestrict) on the one-byte literal
    return lf + 2;
  }
  eol = "\r\n";
  return crlf + 4;
}

}  // namespace framing_rules
