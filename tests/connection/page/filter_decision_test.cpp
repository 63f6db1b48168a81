/*
 * Checks the decisions made from a response head alone. is_filterable_page accepts only a 200
 * whose media type is lowercase text/html. page_verdict_of chooses filter, relay or undecodable
 * from the Transfer-Encoding and Content-Encoding lines and from whether the head parsed.
 * content_encoding_of joins repeated Content-Encoding lines. accept_encoding_for chooses what
 * happens to the browser's Accept-Encoding upstream. Heads are parsed from literal text with CRLF
 * line ends.
 */
#include "connection/page/filter_decision.hpp"

#include <gtest/gtest.h>

#include "http/response_headers_map.hpp"

namespace {

// Each case text ends with an empty line, so the parsed head is complete. Callers pass true as
// page_verdict_of's second argument to say the head parsed.
response_headers_map head(const std::string& text) {
  response_headers_map response;
  response.parse(text, "\r\n");
  return response;
}

// One table row: the raw head, the expected is_filterable_page answer, and the expected
// page_verdict_of answer for a head that parsed.
struct verdict_case {
  const char* head;
  bool page;
  page_verdict verdict;
};

class PageVerdict : public ::testing::TestWithParam<verdict_case> {};

// The two answers are checked apart from each other. The 404 and TEXT/HTML rows still expect
// filter, so the verdict follows framing and coding only.
TEST_P(PageVerdict, FollowsStatusTypeFramingAndCoding) {
  const verdict_case& c = GetParam();
  const response_headers_map response = head(c.head);
  EXPECT_EQ(is_filterable_page(response), c.page);
  EXPECT_EQ(page_verdict_of(response, true), c.verdict);
}

// Chunked alone is filtered, gzip under chunked and a repeated Transfer-Encoding line are relayed,
// gzip and zstd codings are filtered, and compress is undecodable.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageVerdict,
    ::testing::Values(
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n", true,
                     page_verdict::filter},
        verdict_case{"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n", false,
                     page_verdict::filter},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\n\r\n", false,
                     page_verdict::filter},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n",
                     true, page_verdict::filter},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Transfer-Encoding: gzip, chunked\r\n\r\n",
                     true, page_verdict::relay},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                     true, page_verdict::relay},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Content-Encoding: gzip\r\n\r\n",
                     true, page_verdict::filter},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Content-Encoding: zstd\r\n\r\n",
                     true, page_verdict::filter},
        verdict_case{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Content-Encoding: compress\r\n\r\n",
                     true, page_verdict::undecodable}));

// With false for "parsed", even a plain 200 text/html head is relayed.
TEST(PageVerdict, HeadThatDidNotParseIsRelayed) {
  const response_headers_map response =
      head("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
  EXPECT_EQ(page_verdict_of(response, false), page_verdict::relay);
}

// Two lines read as "gzip, br": a stacked list of codings, which the verdict treats as
// undecodable.
TEST(ContentEncoding, LinesAreReadAsOneList) {
  const response_headers_map response =
      head("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: br\r\n\r\n");
  EXPECT_EQ(content_encoding_of(response), "gzip, br");
  EXPECT_EQ(page_verdict_of(response, true), page_verdict::undecodable);
}

// The first argument is whether forwarding is on, the second whether pages may be filtered.
// Without forwarding the header is always dropped. With forwarding, a filterable page's request
// asks only for decodable codings, and any other request keeps its own header.
TEST(AcceptEncodingUpstream, DroppedUnlessForwardedAndNarrowedForPages) {
  using upstream = request_headers_map::accept_encoding_upstream;
  EXPECT_EQ(accept_encoding_for(false, true), upstream::drop);
  EXPECT_EQ(accept_encoding_for(false, false), upstream::drop);
  EXPECT_EQ(accept_encoding_for(true, true), upstream::decodable_only);
  EXPECT_EQ(accept_encoding_for(true, false), upstream::keep);
}

}  // namespace
