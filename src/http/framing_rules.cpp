/*
 * Pure string tests for message framing: whether chunked is the last transfer coding, which
 * responses carry no body, and whether a browser connection may stay open.
 */
#include "http/framing_rules.hpp"

#include "http/ascii_text.hpp"

namespace framing_rules {

bool ends_in_chunked(const std::string& transfer_encoding) {
  const std::string value = http_text::to_lower(transfer_encoding);
  const auto comma = value.rfind(',');
  // Only the coding after the last comma counts, so "gzip, Chunked" is lowered and trimmed to
  // "chunked".
  const std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
  return http_text::trim(last) == "chunked";
}

bool response_has_no_body(const std::string& request_method, const std::string& status_code) {
  if (request_method == "HEAD") return true;
  if (status_code.size() == 3 && status_code[0] == '1') return true;
  return status_code == "204" || status_code == "304";
}

bool allows_keep_alive(const std::string& version, const std::string& value) {
  return (version == "HTTP/1.1" && value != "close") ||
         (version == "HTTP/1.0" && value == "keep-alive");
}

}  // namespace framing_rules
