// Inputs the fuzz targets (fuzz/) found mishandled, kept as regression cases.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "http/request_headers_map.hpp"
#include "http/response_headers_map.hpp"
#include "http/url_parts.hpp"

using ::testing::ElementsAre;

namespace {

// A CR inside the request or status line must not reach the next hop, which could
// take it for a line end and read the rest as an injected header.
TEST(FuzzFindings, CarriageReturnInsideFirstLineIsRefused) {
  const struct {
    const char* head;
    const char* eol;
  } cases[] = {
      {"GET http://h/ HTTP/1.1\rX-Injected:1\r\nHost: h\r\n\r\n", "\r\n"},
      {"GET http://h/ HTTP/1.1\rX-Injected:1\nHost: h\n\n", "\n"},
      {"GET\rX: http://h/ HTTP/1.1\n\n", "\n"},
  };
  for (const auto& c : cases) {
    log_capture log;
    request_headers_map request;
    EXPECT_FALSE(request.parse(c.head, c.eol)) << c.head;
    ASSERT_EQ(log.entries().size(), 1u) << c.head;
    EXPECT_EQ(log.entries()[0].level, quarn::error);
    EXPECT_THAT(log.entries()[0].message, ::testing::StartsWith("Could not parse first line: "));
  }

  log_capture log;
  response_headers_map response;
  EXPECT_FALSE(response.parse("HTTP/1.1 200 OK\rSet-Cookie: x=1\nA: b\n\n", "\n"));
  // The trailing CR of a CRLF line end is still just a line end.
  request_headers_map request;
  EXPECT_TRUE(request.parse("GET http://h/ HTTP/1.1\r\nHost: h\n\n", "\n"));
  EXPECT_EQ(request.version(), "HTTP/1.1");
}

// "://" inside the path or query of an origin-form target is no scheme: such a
// target has no host and is refused, as any origin-form target is.
TEST(FuzzFindings, SchemeSeparatorAfterPathOrQueryIsNoScheme) {
  const struct {
    const char* target;
    const char* host;
    const char* path;
    const char* query;
  } cases[] = {
      {"/go?to=http://evil/x", "", "/go", "?to=http://evil/x"},
      {"/a/http://evil/", "", "/a/http://evil/", ""},
      {"h?u=ftp://evil", "h", "", "?u=ftp://evil"},
      {"http://h/a?u=http://evil/", "h", "/a", "?u=http://evil/"},
  };
  for (const auto& c : cases) {
    const url_parts parts = split_url(c.target);
    EXPECT_EQ(parts.host, c.host) << c.target;
    EXPECT_EQ(parts.path, c.path) << c.target;
    EXPECT_EQ(parts.query, c.query) << c.target;
  }

  log_capture log;
  request_headers_map request;
  EXPECT_FALSE(request.parse("GET /go?to=http://evil/x HTTP/1.1\r\n\r\n", "\r\n"));
  EXPECT_THAT(log.messages(), ElementsAre("Can't parse URL: /go?to=http://evil/x"));
}

}  // namespace
