/*
 * Checks three framing decisions made from header text alone: whether a Transfer-Encoding list
 * ends in chunked, whether a method and status pair rule out a response body, and whether a
 * version and Connection value let the connection stay open.
 */
#include "http/framing_rules.hpp"

#include <gtest/gtest.h>

namespace {

TEST(framing_rules, chunked_is_recognised_as_the_last_coding_in_any_case) {
  EXPECT_TRUE(framing_rules::ends_in_chunked("chunked"));
  EXPECT_TRUE(framing_rules::ends_in_chunked("Chunked"));
  EXPECT_TRUE(framing_rules::ends_in_chunked("gzip, chunked"));
  // Spaces around the commas and at either end are ignored when the list is split into codings.
  EXPECT_TRUE(framing_rules::ends_in_chunked(" gzip ,chunked "));
  // Only the last coding counts, so chunked followed by gzip is no chunked framing; a token merely
  // ending in the same letters, as xchunked, is no match either.
  EXPECT_FALSE(framing_rules::ends_in_chunked("chunked, gzip"));
  EXPECT_FALSE(framing_rules::ends_in_chunked(""));
  EXPECT_FALSE(framing_rules::ends_in_chunked("xchunked"));
}

TEST(framing_rules, bodiless_responses) {
  struct row {
    const char* method;
    const char* status;
    bool no_body;
  };
  // The method comparison is case sensitive, so lower-case head still expects a body; 1000 has
  // four digits and is not taken for a status in the 1xx range.
  const row rows[] = {{"HEAD", "200", true}, {"GET", "100", true},  {"GET", "103", true},
                      {"GET", "204", true},  {"POST", "304", true}, {"GET", "200", false},
                      {"GET", "404", false}, {"head", "200", false}, {"GET", "1000", false}};
  for (const auto& r : rows) {
    EXPECT_EQ(framing_rules::response_has_no_body(r.method, r.status), r.no_body)
        << r.method << " " << r.status;
  }
}

TEST(framing_rules, keep_alive_per_side) {
  // An empty Connection value falls back to the version's default: open for HTTP/1.1, closed for
  // HTTP/1.0, and closed for any other version string, HTTP/2.0 included.
  EXPECT_TRUE(framing_rules::allows_keep_alive("HTTP/1.1", ""));
  EXPECT_TRUE(framing_rules::allows_keep_alive("HTTP/1.1", "keep-alive"));
  EXPECT_FALSE(framing_rules::allows_keep_alive("HTTP/1.1", "close"));
  EXPECT_FALSE(framing_rules::allows_keep_alive("HTTP/1.0", ""));
  EXPECT_TRUE(framing_rules::allows_keep_alive("HTTP/1.0", "keep-alive"));
  EXPECT_FALSE(framing_rules::allows_keep_alive("HTTP/2.0", ""));
}

}  // namespace
