/*
 * Tests head_reader in the order a connection uses it. find_head scans buffered bytes for the end
 * of a head and reports its size and line-end style, or that it is still incomplete or already
 * past max_head_size. read_request and read_response then parse that head into the given headers
 * map and decide how the body is framed. Refusals come back as text on the result rather than as a
 * failed parse, so a head can parse and still be refused.
 */
#include "http/head_reader.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace {

using head_reader::scan;

TEST(FindHead, TakesTheEarlierTerminator) {
  scan found = head_reader::find_head("GET / HTTP/1.1\r\nA: b\r\n\r\nrest");
  EXPECT_EQ(found.where, scan::state::complete);
  // 24 is the request line (16 bytes), the A: b line (6) and the blank line (2), so rest is left
  // over for the body.
  EXPECT_EQ(found.size, 24u);
  EXPECT_EQ(found.eol, "\r\n");
  // Both terminators appear; the bare LF one ends first, at byte 21 (15 + 5 + 1), so it wins and
  // the head is read with \n line ends.
  found = head_reader::find_head("GET / HTTP/1.1\nA: b\n\nGET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(found.where, scan::state::complete);
  EXPECT_EQ(found.size, 21u);
  EXPECT_EQ(found.eol, "\n");
  EXPECT_EQ(head_reader::find_head("GET / HTTP/1.1\r\nA: b\r\n").where, scan::state::incomplete);
}

TEST(FindHead, HoldsHeadsToTheLimit) {
  const std::string line = "GET / HTTP/1.1\r\nX: ";
  const std::size_t end = 4;  // "\r\n\r\n"
  // The filler is sized so the request line, the filler and the four-byte terminator add up to
  // exactly max_head_size, the largest head still accepted.
  const std::string at_limit =
      line + std::string(head_reader::max_head_size - line.size() - end, 'a') + "\r\n\r\n";
  EXPECT_EQ(head_reader::find_head(at_limit).where, scan::state::complete);
  // Here the filler alone is max_head_size bytes, so the head overshoots the limit by the line and
  // the terminator.
  const std::string past_limit = line + std::string(head_reader::max_head_size, 'a') + "\r\n\r\n";
  EXPECT_EQ(head_reader::find_head(past_limit).where, scan::state::oversized);
  // Unended bytes past the limit can never become an acceptable head.
  EXPECT_EQ(head_reader::find_head(line + std::string(head_reader::max_head_size, 'a')).where,
            scan::state::oversized);
  // A short head without a terminator is only reported as incomplete, so the caller waits for more
  // bytes.
  EXPECT_EQ(head_reader::find_head(line + std::string(100, 'a')).where, scan::state::incomplete);
}

// One row per request head: whether it parses, the expected framing and length, and the expected
// refusal text, empty when there is none.
struct request_case {
  const char* head;
  bool parsed;
  body_framing framing;
  std::uint64_t length;
  const char* refusal;
};

class RequestHead : public ::testing::TestWithParam<request_case> {};

TEST_P(RequestHead, ParsesAndFramesTheBody) {
  const request_case& c = GetParam();
  log_capture log;
  // The body bytes follow each head so the framing is decided with extra data already in the
  // buffer.
  const std::string text = std::string(c.head) + "body";
  request_headers_map request;
  const head_reader::request_head read =
      head_reader::read_request(text, head_reader::find_head(text), request, "", "");
  EXPECT_EQ(read.parsed, c.parsed);
  EXPECT_EQ(read.framing, c.framing);
  EXPECT_EQ(read.length, c.length);
  EXPECT_EQ(read.refusal, c.refusal);
}

// The rows show that refusals keep parsed true and leave the framing at none, both for
// Transfer-Encoding with Content-Length and for a coding list not ending in chunked. The coding is
// matched in any case, chunked framing reports length 0, and an unparsable head reports parsed
// false with no refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHead,
    ::testing::Values(
        request_case{"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", true, body_framing::none, 0,
                     ""},
        request_case{"POST http://a/ HTTP/1.1\r\nContent-Length: 12\r\n\r\n", true,
                     body_framing::length, 12, ""},
        request_case{"POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", true,
                     body_framing::chunked, 0, ""},
        request_case{"POST http://a/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
                     "Content-Length: 3\r\n\r\n",
                     true, body_framing::none, 0,
                     "Request with both Transfer-Encoding and Content-Length, refused."},
        request_case{"POST http://a/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", true,
                     body_framing::none, 0, "Unsupported Transfer-Encoding in request: gzip"},
        // A CONNECT has no body, whatever it says.
        request_case{"CONNECT a:443 HTTP/1.1\r\nContent-Length: 5\r\n\r\n", true,
                     body_framing::none, 0, ""},
        request_case{"nonsense\r\n\r\n", false, body_framing::none, 0, ""}));

TEST(RequestHead, BadContentLengthIsRefusedWithItsValue) {
  log_capture log;
  const std::string text = "POST http://a/ HTTP/1.1\r\nContent-Length: 1x\r\n\r\n";
  request_headers_map request;
  const head_reader::request_head read =
      head_reader::read_request(text, head_reader::find_head(text), request, "", "");
  // rfind from position 0 only checks that the refusal starts with this prefix; the rest holds the
  // cast's own message.
  EXPECT_EQ(read.refusal.rfind("bad_lexical_cast on request Content-Length (1x): ", 0), 0u)
      << read.refusal;
}

TEST(RequestHead, InsideATunnelTheTargetIsTheTunnelsHost) {
  const std::string text = "GET /p HTTP/1.1\r\nHost: a\r\n\r\n";
  request_headers_map request;
  const head_reader::request_head read =
      head_reader::read_request(text, head_reader::find_head(text), request, "a", "443");
  EXPECT_TRUE(read.parsed);
  EXPECT_EQ(request.uri(), "https://a/p");
}

// length is signed here because -1 marks a body with no known length, as for chunked or
// until-close framing.
struct response_case {
  const char* method;
  const char* head;
  bool parsed;
  body_framing framing;
  std::int64_t length;
};

class ResponseHead : public ::testing::TestWithParam<response_case> {};

// refusal must stay empty for every row. Rows with parsed false are those whose status line lacks
// a reason phrase, yet the framing is still decided from the status and the headers.
TEST_P(ResponseHead, ParsesTheStatusOnceAndFramesTheBody) {
  const response_case& c = GetParam();
  log_capture log;
  const std::string text = std::string(c.head) + "body";
  response_headers_map response;
  const head_reader::response_head read =
      head_reader::read_response(text, head_reader::find_head(text), response, c.method);
  EXPECT_EQ(read.refusal, "");
  EXPECT_EQ(read.parsed, c.parsed);
  EXPECT_EQ(read.framing, c.framing);
  EXPECT_EQ(read.length, c.length);
}

// A 200 with neither Content-Length nor chunked is read until close with length -1. A HEAD
// request, or a 204 or 304 status, leaves no body whatever Content-Length says.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseHead,
    ::testing::Values(
        response_case{"GET", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", true,
                      body_framing::length, 4},
        response_case{"GET", "HTTP/1.1 200 OK\r\n\r\n", true, body_framing::until_close, -1},
        response_case{"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true,
                      body_framing::chunked, -1},
        response_case{"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", true,
                      body_framing::none, 0},
        // Without a reason phrase the code still frames the body.
        response_case{"GET", "HTTP/1.1 304\r\nContent-Length: 4\r\n\r\n", false,
                      body_framing::none, 0},
        response_case{"GET", "HTTP/1.1 204 No Content\r\n\r\n", true, body_framing::none, 0},
        response_case{"GET", "HTTP/1.1 200\r\nContent-Length: 4\r\n\r\n", false,
                      body_framing::length, 4}));

TEST(ResponseHead, ShortFirstLineIsRefused) {
  const std::string text = "HTTP/1.1\r\n\r\n";
  response_headers_map response;
  const head_reader::response_head read =
      head_reader::read_response(text, head_reader::find_head(text), response, "GET");
  // A status line with no status code at all is refused with its own text, unlike one that only
  // lacks a reason phrase.
  EXPECT_EQ(read.refusal, "Couldn't parse first response line: HTTP/1.1");
}

// A negative Content-Length does not refuse the response: the error is kept in length_error, and
// the body is read until the server closes.
TEST(ResponseHead, BadContentLengthIsReportedAndReadUntilClose) {
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n";
  response_headers_map response;
  const head_reader::response_head read =
      head_reader::read_response(text, head_reader::find_head(text), response, "GET");
  EXPECT_FALSE(read.length_error.empty());
  EXPECT_EQ(read.framing, body_framing::until_close);
  EXPECT_EQ(read.length, -1);
}

}  // namespace
