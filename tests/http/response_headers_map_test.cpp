/*
 * Checks how response_headers_map reads and rewrites a response head. parse takes the whole head
 * and the line ending to split on; version, status_code and reason then expose the status line's
 * three parts. remove_header and set_header edit the parsed head, and to_string writes it back
 * out. A bad header line fails the parse with a logged message, while a failing status line logs
 * nothing. clear resets both the status parts and the headers, and is_text_html is checked on its
 * own.
 */
#include "http/response_headers_map.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace {

// One status line with the parse result and the parts it should give; an empty string marks a part
// that is left unset.
struct status_case {
  const char* status_line;
  bool ok;
  const char* version;
  const char* code;
  const char* reason;
};

class StatusLine : public ::testing::TestWithParam<status_case> {};

TEST_P(StatusLine, SplitsVersionCodeAndReason) {
  const status_case& c = GetParam();
  log_capture log;
  response_headers_map response;
  // A valid header and the blank line are appended, so only the status line decides the outcome.
  EXPECT_EQ(response.parse(std::string(c.status_line) + "\r\nServer: s\r\n\r\n", "\r\n"), c.ok);
  EXPECT_EQ(response.version(), c.version);
  EXPECT_EQ(response.status_code(), c.code);
  EXPECT_EQ(response.reason(), c.reason);
  EXPECT_TRUE(log.entries().empty());
}

// The double-space case shows how the line is split: the code is the empty text between the first
// two spaces and the rest becomes the reason, which still counts as parsed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLine,
    ::testing::Values(status_case{"HTTP/1.1 200 OK", true, "HTTP/1.1", "200", "OK"},
                      status_case{"HTTP/1.0 404 Not Found", true, "HTTP/1.0", "404", "Not Found"},
                      // Without a reason phrase the line still gives its version
                      // and code, though the head does not count as parsed.
                      status_case{"HTTP/1.1 200", false, "HTTP/1.1", "200", ""},
                      status_case{"HTTP/1.1 200 ", false, "HTTP/1.1", "200", ""},
                      status_case{"HTTP/1.1 204 No Content", true, "HTTP/1.1", "204", "No Content"},
                      status_case{"HTTP/1.1", false, "", "", ""},
                      status_case{"HTTP/1.1  200 OK", true, "HTTP/1.1", "", "200 OK"},
                      status_case{"HTTP/1.1 500 A  B", true, "HTTP/1.1", "500", "A  B"}));

TEST(ResponseHead, BadHeaderLineFailsTheResponse) {
  log_capture log;
  response_headers_map response;
  EXPECT_FALSE(response.parse("HTTP/1.1 200 OK\r\nbroken\r\n\r\n", "\r\n"));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].message, "Could not parse header line: broken");
}

TEST(ResponseHead, CarriageReturnInsideStatusLineFailsTheResponse) {
  // Passed on, the CR could end the line for the browser and inject a header.
  log_capture log;
  response_headers_map response;
  // With "\n" as the line ending, the CR stays inside the status line rather than ending it.
  EXPECT_FALSE(response.parse("HTTP/1.1 200 OK\rSet-Cookie: x=1\nA: b\n\n", "\n"));
}

TEST(ResponseHead, RewrittenHeadKeepsEveryCookie) {
  response_headers_map response;
  ASSERT_TRUE(response.parse("HTTP/1.1 200 OK\r\n"
                             "Transfer-Encoding: chunked\r\n"
                             "Set-Cookie: a=1\r\n"
                             "Content-Type: text/html\r\n"
                             "Set-Cookie: b=2\r\n\r\n",
                             "\r\n"));
  response.remove_header("Transfer-Encoding");
  response.set_header("Content-Length", "17");
  // Headers come out in name order, not in the order received, and both Set-Cookie lines survive
  // in their own order.
  EXPECT_EQ(response.to_string(),
            "HTTP/1.1 200 OK\r\n"
            "Content-Length: 17\r\n"
            "Content-Type: text/html\r\n"
            "Set-Cookie: a=1\r\n"
            "Set-Cookie: b=2\r\n"
            "\r\n");
}

TEST(ResponseHead, ClearEmptiesStatusParts) {
  response_headers_map response;
  ASSERT_TRUE(response.parse("HTTP/1.1 301 Moved\nLocation: /\n\n", "\n"));
  response.clear();
  EXPECT_EQ(response.version(), "");
  EXPECT_EQ(response.status_code(), "");
  EXPECT_EQ(response.reason(), "");
  EXPECT_FALSE(response.has_header("Location"));
}

TEST(IsTextHtml, CaseSensitiveSubstring) {
  EXPECT_TRUE(is_text_html("text/html"));
  EXPECT_TRUE(is_text_html("text/html; charset=utf-8"));
  EXPECT_TRUE(is_text_html("application/xhtml+xml, text/html"));
  EXPECT_FALSE(is_text_html("TEXT/HTML; charset=utf-8"));
  EXPECT_FALSE(is_text_html("text/plain"));
  EXPECT_FALSE(is_text_html(""));
}

}  // namespace
