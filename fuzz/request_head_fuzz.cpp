// Request heads from browsers: parse with both line ends, then the head forwarded
// upstream must be clean CRLF text that parses back to the same request.

#include <sstream>

#include <boost/lexical_cast.hpp>

#include "fuzz_support.hpp"
#include "head_checks.hpp"
#include "http/ascii_text.hpp"
#include "http/request_headers_map.hpp"

namespace {

bool dropped_upstream(const std::string& name) {
  const std::string lower = http_text::to_lower(name);
  return lower == "accept-encoding" || lower.rfind("proxy-", 0) == 0;
}

void check_request(const std::string& buffer, const std::string& eol) {
  request_headers_map head;
  if (!head.parse(buffer, eol)) return;
  fuzz::check(head.method() + ' ' + head.uri() + ' ' + head.version() == head.first_line(),
              "request line words do not make up the first line");
  if (head.is_connect()) return;  // a tunnel forwards no head

  fuzz::check(!head.host().empty(), "accepted target without host");
  fuzz::check(!head.path().empty() && head.path()[0] == '/', "upstream path without leading /");

  std::ostringstream out;
  head.write_upstream_head(out);
  const std::string upstream = out.str();
  fuzz::check_crlf_only(upstream, "bare CR or LF in the upstream head");
  fuzz::check_single_head(upstream);

  headers_map::header_lines forwarded;
  for (const auto& [name, value] : head.headers()) {
    if (!dropped_upstream(name)) forwarded.emplace(name, value);
  }
  fuzz::check_reparse(upstream, head.method() + ' ' + head.path() + ' ' + head.version(),
                      forwarded);

  // Lookups and the body length must never do worse than throw bad_lexical_cast.
  try {
    (void)head.content_length();
  } catch (const boost::bad_lexical_cast&) {
  }
  (void)head.expects_continue();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string buffer(reinterpret_cast<const char*>(data), size);
  check_request(buffer, "\r\n");
  check_request(buffer, "\n");

  // A head object is reused for every request on a connection.
  request_headers_map reused;
  reused.parse(buffer, "\r\n");
  const bool ok = reused.parse(buffer, "\n");
  request_headers_map fresh;
  fuzz::check(fresh.parse(buffer, "\n") == ok, "a reused head parses differently");
  fuzz::check(fresh.headers() == reused.headers(), "a reused head keeps old lines");
  return 0;
}
