#include "connection/framing_rules.hpp"

#include <gtest/gtest.h>

namespace {

TEST(framing_rules, chunked_is_recognised_as_the_last_coding_in_any_case) {
  EXPECT_TRUE(framing_rules::ends_in_chunked("chunked"));
  EXPECT_TRUE(framing_rules::ends_in_chunked("Chunked"));
  EXPECT_TRUE(framing_rules::ends_in_chunked("gzip, chunked"));
  EXPECT_TRUE(framing_rules::ends_in_chunked(" gzip ,chunked "));
  EXPECT_FALSE(framing_rules::ends_in_chunked("chunked, gzip"));
  EXPECT_FALSE(framing_rules::ends_in_chunked(""));
  EXPECT_FALSE(framing_rules::ends_in_chunked("xchunked"));
}

TEST(framing_rules, status_code_is_the_second_word) {
  EXPECT_EQ(framing_rules::status_code_of("HTTP/1.1 204 No Content"), "204");
  EXPECT_EQ(framing_rules::status_code_of("HTTP/1.1 304"), "304");
  EXPECT_EQ(framing_rules::status_code_of("HTTP/1.1"), "");
}

TEST(framing_rules, bodiless_responses) {
  struct row {
    const char* method;
    const char* status;
    bool no_body;
  };
  const row rows[] = {{"HEAD", "200", true}, {"GET", "100", true},  {"GET", "103", true},
                      {"GET", "204", true},  {"POST", "304", true}, {"GET", "200", false},
                      {"GET", "404", false}, {"head", "200", false}, {"GET", "1000", false}};
  for (const auto& r : rows) {
    EXPECT_EQ(framing_rules::response_has_no_body(r.method, r.status), r.no_body)
        << r.method << " " << r.status;
  }
}

TEST(framing_rules, keep_alive_per_side) {
  EXPECT_TRUE(framing_rules::allows_keep_alive("HTTP/1.1", ""));
  EXPECT_TRUE(framing_rules::allows_keep_alive("HTTP/1.1", "keep-alive"));
  EXPECT_FALSE(framing_rules::allows_keep_alive("HTTP/1.1", "close"));
  EXPECT_FALSE(framing_rules::allows_keep_alive("HTTP/1.0", ""));
  EXPECT_TRUE(framing_rules::allows_keep_alive("HTTP/1.0", "keep-alive"));
  EXPECT_FALSE(framing_rules::allows_keep_alive("HTTP/2.0", ""));
}

TEST(framing_rules, head_end_takes_the_earlier_terminator) {
  std::string eol;
  EXPECT_EQ(framing_rules::find_head_end("GET / HTTP/1.1\r\nA: b\r\n\r\nrest", eol), 24u);
  EXPECT_EQ(eol, "\r\n");
  EXPECT_EQ(framing_rules::find_head_end("GET / HTTP/1.1\nA: b\n\nGET / HTTP/1.1\r\n\r\n", eol), 21u);
  EXPECT_EQ(eol, "\n");
  EXPECT_EQ(framing_rules::find_head_end("GET / HTTP/1.1\r\nA: b\r\n", eol), std::string::npos);
}

}  // namespace
