// Response heads from origin servers: parse with both line ends, serialise, and
// the text sent to the browser must be clean CRLF text that parses back the same,
// also after the edits made for a rewritten body.

#include <boost/lexical_cast.hpp>

#include "fuzz_support.hpp"
#include "head_checks.hpp"
#include "http/response_headers_map.hpp"

namespace {

void check_response(const std::string& buffer, const std::string& eol) {
  response_headers_map head;
  if (!head.parse(buffer, eol)) return;
  fuzz::check(head.version() + ' ' + head.status_code() + ' ' + head.reason() == head.first_line(),
              "status line parts do not make up the first line");
  (void)is_text_html(head.get_header("Content-Type"));
  try {
    (void)head.content_length();
  } catch (const boost::bad_lexical_cast&) {
  }

  std::string text = head.to_string();
  fuzz::check_crlf_only(text, "bare CR or LF in the serialised head");
  fuzz::check_single_head(text);
  fuzz::check_reparse(text, head.first_line(), head.headers());

  response_headers_map again;
  if (again.parse(text, "\r\n")) {
    fuzz::check(again.status_code() == head.status_code() && again.reason() == head.reason() &&
                    again.version() == head.version(),
                "status line changed when parsed again");
  }

  // What the session does before sending a rewritten body.
  const bool chunked = head.has_header("Transfer-Encoding");
  if (chunked) head.remove_header("Transfer-Encoding");
  head.set_header("Content-Length", "1234");
  fuzz::check(!chunked || !head.has_header("transfer-encoding"), "Transfer-Encoding not removed");
  fuzz::check(head.content_length() == 1234, "Content-Length not replaced");
  text = head.to_string();
  fuzz::check_crlf_only(text, "bare CR or LF in the rewritten head");
  fuzz::check_single_head(text);
  headers_map edited;
  edited.parse(text, "\r\n");
  fuzz::check(edited.get_header("Content-Length") == "1234", "rewritten length lost");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  check_response(buffer, "\r\n");
  check_response(buffer, "\n");
  return 0;
}
