#include "connection/page/filter_decision.hpp"

#include "http/ascii_text.hpp"
#include "http/content_decoder.hpp"
#include "http/response_headers_map.hpp"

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

bool is_filterable_page(const response_headers_map& response) {
  return response.status_code() == "200" && is_text_html(response.get_header("Content-Type"));
}

page_verdict page_verdict_of(const response_headers_map& response, bool head_parsed) {
  // A page is rewritten only when its head and its body framing are fully understood.
  if (!head_parsed || !body_is_readable(response)) return page_verdict::relay;
  if (coding_of(content_encoding_of(response)) == content_coding::unsupported) {
    return page_verdict::undecodable;
  }
  return page_verdict::filter;
}

std::string content_encoding_of(const response_headers_map& response) {
  std::string value;
  for (const auto& [name, line] : response.headers()) {
    if (http_text::to_lower(name) != "content-encoding") continue;
    value += value.empty() ? line : ", " + line;
  }
  return value;
}

request_headers_map::accept_encoding_upstream accept_encoding_for(bool forward_accept_encoding,
                                                                  bool may_be_filtered) {
  using upstream = request_headers_map::accept_encoding_upstream;
  if (!forward_accept_encoding) return upstream::drop;
  // A page that may be filtered must come in a coding the proxy can undo; anything
  // else goes to the browser as it comes, so the browser's own choice stands.
  return may_be_filtered ? upstream::decodable_only : upstream::keep;
}
