/*
 * Tests request_headers_map, which parses a proxy's request head. It splits the request line into
 * method, target and version, splits the target with split_url into host, port and path, checks
 * CONNECT targets strictly, and refuses folded or bad header lines. After a parse,
 * write_upstream_head writes the head for the next hop with an origin-form target and some headers
 * dropped. Its accept_encoding_upstream policy decides what becomes of Accept-Encoding. A reparse
 * or clear leaves nothing of an earlier request.
 */
#include "http/request_headers_map.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/log_capture.hpp"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds a CRLF head from the request line, the given header lines, which must each end in CRLF,
// and the blank line.
std::string head_of(const std::string& request_line, const std::string& header_lines = "") {
  return request_line + "\r\n" + header_lines + "\r\n";
}

// write_upstream_head writes to any ostream; collecting it in a string lets a test compare the
// whole head at once.
std::string upstream_head(const request_headers_map& request) {
  std::ostringstream out;
  request.write_upstream_head(out);
  return out.str();
}

// An empty string in a row means the part is absent or empty, the port included.
struct url_case {
  const char* target;
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
};

class SplitUrl : public ::testing::TestWithParam<url_case> {};

TEST_P(SplitUrl, TakesTargetApart) {
  const url_case& c = GetParam();
  const url_parts parts = split_url(c.target);
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.path, c.path);
  EXPECT_EQ(parts.query, c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUrl,
    ::testing::Values(url_case{"", "", "", "", "", ""},
                      url_case{"http://h/a/b?x=1", "http", "h", "80", "/a/b", "?x=1"},
                      url_case{"http://h:8080", "http", "h", "8080", "", ""},
                      url_case{"http://h:8080/p", "http", "h", "8080", "/p", ""},
                      url_case{"http://h:/p", "http", "h", "", "/p", ""},
                      url_case{"http://h", "http", "h", "80", "", ""},
                      url_case{"ftp://h/file", "ftp", "h", "80", "/file", ""},
                      url_case{"http://h/a:b", "http", "h", "80", "/a:b", ""},
                      url_case{"/index.html", "", "", "80", "/index.html", ""},
                      url_case{"h:81/x", "", "h", "81", "/x", ""},
                      url_case{"http://", "", "http", "", "//", ""},
                      // A "?" before any "/" ends the authority; the query keeps its "/".
                      url_case{"http://h?next=/a/b", "http", "h", "80", "", "?next=/a/b"},
                      url_case{"http://h:81?x=/y:z", "http", "h", "81", "", "?x=/y:z"},
                      // "://" after the path or query has begun is no scheme.
                      url_case{"/go?to=http://evil/x", "", "", "80", "/go", "?to=http://evil/x"},
                      url_case{"/a/http://evil/", "", "", "80", "/a/http://evil/", ""},
                      url_case{"h?u=ftp://evil", "", "h", "80", "", "?u=ftp://evil"},
                      url_case{"http://h/a?u=http://evil/", "http", "h", "80", "/a",
                               "?u=http://evil/"},
                      // IPv6 literals keep their brackets; the port follows the "]".
                      url_case{"http://[::1]:8080/a", "http", "[::1]", "8080", "/a", ""},
                      url_case{"http://[2001:db8::1]/", "http", "[2001:db8::1]", "80", "/", ""},
                      url_case{"http://[::1]?q=:1", "http", "[::1]", "80", "", "?q=:1"},
                      url_case{"http://[::1/x", "http", "[::1", "80", "/x", ""}));

struct target_case {
  const char* request_line;
  const char* method;
  const char* host;
  const char* port;
  const char* path;
};

class RequestTarget : public ::testing::TestWithParam<target_case> {};

TEST_P(RequestTarget, ParsesIntoParts) {
  const target_case& c = GetParam();
  log_capture log;
  request_headers_map request;
  // The Host header is present, but the expected host comes only from the request line.
  ASSERT_TRUE(request.parse(head_of(c.request_line, "Host: ignored\r\n"), "\r\n"));
  EXPECT_EQ(request.method(), c.method);
  EXPECT_EQ(request.host(), c.host);
  EXPECT_EQ(request.port(), c.port);
  EXPECT_EQ(request.path(), c.path);
  EXPECT_EQ(request.version(), "HTTP/1.1");
  EXPECT_THAT(log.entries(), IsEmpty());
}

// An absolute-form target gains the path / when it has none, its query is kept on the path, and
// the host keeps its case. A CONNECT target gives host and port and leaves the path empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTarget,
    ::testing::Values(
        target_case{"GET http://h/ HTTP/1.1", "GET", "h", "80", "/"},
        target_case{"GET http://h HTTP/1.1", "GET", "h", "80", "/"},
        target_case{"GET http://h:8080 HTTP/1.1", "GET", "h", "8080", "/"},
        target_case{"POST http://Ex.H/A/b?Q=Z HTTP/1.1", "POST", "Ex.H", "80", "/A/b?Q=Z"},
        target_case{"GET http://h?x=/y HTTP/1.1", "GET", "h", "80", "/?x=/y"},
        target_case{"GET http://h?q HTTP/1.1", "GET", "h", "80", "/?q"},
        target_case{"CONNECT h:443 HTTP/1.1", "CONNECT", "h", "443", ""},
        target_case{"CONNECT [::1]:8443 HTTP/1.1", "CONNECT", "[::1]", "8443", ""}));

// eol defaults to CRLF; rows that give \n build the whole head with bare LF line ends.
struct failure_case {
  const char* request_line;
  const char* message;
  const char* eol = "\r\n";
};

class RequestLineFailure : public ::testing::TestWithParam<failure_case> {};

// Each failing line must log exactly one error-level message with the expected text.
TEST_P(RequestLineFailure, LogsOneErrorAndFails) {
  const std::string eol = GetParam().eol;
  log_capture log;
  request_headers_map request;
  EXPECT_FALSE(request.parse(GetParam().request_line + eol + "Host: h" + eol + eol, eol));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, quarn::error);
  EXPECT_EQ(log.entries()[0].message, GetParam().message);
}

// The line is split at each single space, so a doubled space adds an empty word: GET with two
// spaces counts 4, and CONNECT with two spaces gets an empty target. A tab does not separate
// words. A CONNECT target without a port cannot be split, and an origin-form target outside a
// tunnel cannot be parsed. A CR left inside the line, under either line end, makes the first line
// unparsable.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLineFailure,
    ::testing::Values(
        failure_case{"GET  http://h/ HTTP/1.1",
                     "Bad first line(words count: 4): GET  http://h/ HTTP/1.1 "},
        failure_case{"GET http://h/", "Bad first line(words count: 2): GET http://h/ "},
        failure_case{"GET\thttp://h/ HTTP/1.1",
                     "Bad first line(words count: 2): GET\thttp://h/ HTTP/1.1 "},
        failure_case{"CONNECT h HTTP/1.1",
                     "ERROR on request_headers_map::request_headers_map::parse(connect): "
                     "Couldn't split address from port"},
        failure_case{"CONNECT  HTTP/1.1", "Bad CONNECT target, refused: "},
        failure_case{"GET /index.html HTTP/1.1", "Can't parse URL: /index.html"},
        failure_case{"GET http:/// HTTP/1.1", "Can't parse URL: http:///"},
        // An origin-form target with "://" in its query is still origin form.
        failure_case{"GET /go?to=http://evil/x HTTP/1.1", "Can't parse URL: /go?to=http://evil/x"},
        // A CR inside the request line must not reach the next hop, which could take
        // it for a line end and read the rest as an injected header.
        failure_case{"GET http://h/ HTTP/1.1\rX-Injected:1",
                     "Could not parse first line: GET http://h/ HTTP/1.1\rX-Injected:1"},
        failure_case{"GET http://h/ HTTP/1.1\rX-Injected:1",
                     "Could not parse first line: GET http://h/ HTTP/1.1\rX-Injected:1", "\n"},
        failure_case{"GET\rX: http://h/ HTTP/1.1", "Could not parse first line: GET\rX: http://h/ HTTP/1.1",
                     "\n"}));

// A CONNECT target names a host as DNS does, a dotted-quad address or a bracketed IPv6
// address, and a port; anything else could reach a host nobody meant.
TEST(RequestHead, ConnectTargetIsAHostNameOrAddressAndAPort) {
  // Three labels of 63 characters, one of 61 and three dots make 253 characters, the longest name
  // accepted.
  const std::string label63(63, 'a');
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  ASSERT_EQ(longest.size(), 253u);
  // Accepted are labels of 1 to 63 letters, digits and inner hyphens or underscores, an optional
  // final dot, names up to 253 characters, dotted-quad IPv4 and bracketed IPv6, each with a port
  // from 1 to 65535. Refused are empty or oversized labels, hyphens or underscores at a label's
  // end, short or hex numeric forms, an all-digit last label, unbracketed or scoped IPv6, other
  // characters, and ports that are empty, zero, too large or not plain digits.
  const struct {
    std::string target;
    bool accepted;
  } cases[] = {
      {"example.com:443", true},
      {"Ex-Ample.COM:443", true},
      {"example.com.:443", true},  // a final dot names the root
      {"localhost:8443", true},
      {"xn--bcher-kva.example:443", true},
      {"a1.b2:1", true},
      {label63 + ".test:443", true},
      {longest + ":443", true},
      {"127.0.0.1:443", true},
      {"[::1]:443", true},
      {"[2001:db8::1]:65535", true},
      {"a..b:443", false},           // empty label
      {".example.com:443", false},
      {"example.com..:443", false},
      {"-a.example:443", false},     // hyphen at either end of a label
      {"a-.example:443", false},
      {"_dmarc.example:443", false},  // underscore at either end of a label
      {"a_.example:443", false},
      {"my_site.example:443", true},  // inside a label, as some real sites write it
      {std::string(64, 'a') + ".test:443", false},
      {longest + "b:443", false},   // 254 characters
      {"127.1:443", false},          // numeric forms no resolver may turn into an address
      {"0x7f.1:443", false},
      {"1.2.3.4.5:443", false},
      {"example.123:443", false},
      {"::1:443", false},            // IPv6 without brackets
      {"[example.com]:443", false},
      {"[::1%eth0]:443", false},
      {"caf\xc3\xa9.example:443", false},
      {"a*b:443", false},
      {":443", false},
      {"example.com:", false},       // the port: digits, 1 to 65535
      {"example.com:0", false},
      {"example.com:65536", false},
      {"example.com:44a", false},
      {"example.com:+443", false},
  };
  for (const auto& c : cases) {
    log_capture log;
    request_headers_map request;
    EXPECT_EQ(request.parse(head_of("CONNECT " + c.target + " HTTP/1.1"), "\r\n"), c.accepted)
        << c.target;
    // A refused target logs a refusal naming it; an accepted one logs no such message.
    EXPECT_EQ(log.contains("Bad CONNECT target, refused: " + c.target), !c.accepted) << c.target;
  }
}

// A folded line goes on the value of the line before it, a credential's too.
TEST(RequestHead, FoldedCredentialIsNotLogged) {
  log_capture log;
  request_headers_map request;
  // One map parses all four heads in turn, and each continuation line starting with a space or tab
  // fails its head. After a Cookie line the text is redacted; only the fourth head, after X, logs
  // it as written. One message is expected per head, so the third head, with two continuation
  // lines, logs just one.
  for (const char* lines : {"Cookie: a=1\r\n  b=s3cret\r\n", "Cookie: a=1\r\n  b: s3cret\r\n",
                            "Cookie: a=1\r\n  b=s3cret\r\n\tc: s3cret\r\n", "X: 1\r\n\tfolded: x\r\n"}) {
    EXPECT_FALSE(request.parse(head_of("GET http://h/ HTTP/1.1", lines), "\r\n")) << lines;
  }
  EXPECT_THAT(log.messages(), ElementsAre("Could not parse header line:   [redacted]",
                                          "Folded header line in request, refused:   [redacted]",
                                          "Could not parse header line:   [redacted]",
                                          "Folded header line in request, refused: \tfolded: x"));
}

TEST(RequestHead, CarriageReturnEndingTheLineIsPartOfTheLineEnd) {
  request_headers_map request;
  // With \n as the line end, the CR before each LF counts as part of the line end, so neither the
  // version nor the Host value carries a trailing CR.
  EXPECT_TRUE(request.parse("GET http://h/ HTTP/1.1\r\nHost: h\n\n", "\n"));
  EXPECT_EQ(request.version(), "HTTP/1.1");
  EXPECT_EQ(request.get_header("Host"), "h");
}

TEST(RequestHead, BadHeaderLineFailsTheRequest) {
  log_capture log;
  request_headers_map request;
  // A header line without a colon fails the request and logs a single error.
  EXPECT_FALSE(request.parse(head_of("GET http://h/ HTTP/1.1", "Bad\r\n"), "\r\n"));
  EXPECT_THAT(log.messages(), ElementsAre("Could not parse header line: Bad"));
}

TEST(RequestHead, MethodChecksAreCaseSensitive) {
  struct method_case {
    const char* line;
    bool connect;
  } cases[] = {
      {"GET http://h/ HTTP/1.1", false},
      {"CONNECT h:443 HTTP/1.1", true},
      {"connect http://h/ HTTP/1.1", false},
  };
  for (const auto& c : cases) {
    request_headers_map request;
    ASSERT_TRUE(request.parse(head_of(c.line), "\r\n")) << c.line;
    EXPECT_EQ(request.is_connect(), c.connect) << c.line;
  }
  // A lower-case connect is an ordinary method: no tunnel, its target is read as a URL.
  request_headers_map request;
  // Only upper-case CONNECT opens a tunnel; lower-case connect takes the ordinary path, so h:443
  // is split as a URL and gets the path /.
  ASSERT_TRUE(request.parse(head_of("connect h:443 HTTP/1.1"), "\r\n"));
  EXPECT_EQ(request.host(), "h");
  EXPECT_EQ(request.port(), "443");
  EXPECT_EQ(request.path(), "/");
}

TEST(RequestHead, UpstreamHeadDropsAcceptEncodingAndProxyHeaders) {
  request_headers_map request;
  // With the one-argument call, Proxy-Connection, Proxy-Authorization and every spelling of
  // Accept-Encoding are dropped, while names that only begin alike, Accept-Encodings and Proxy,
  // are kept. The request line takes origin form, path plus query, and keeps HTTP/1.0.
  ASSERT_TRUE(request.parse(head_of("GET http://h:8080/p?q=1 HTTP/1.0",
                                    "Proxy-Connection: keep-alive\r\n"
                                    "Accept-Encoding: gzip\r\n"
                                    "ACCEPT-ENCODING: br\r\n"
                                    "proxy-authorization: secret\r\n"
                                    "Connection: keep-alive\r\n"
                                    "Host: h:8080\r\n"
                                    "Accept-Encodings: kept\r\n"
                                    "Proxy: kept\r\n"),
                            "\r\n"));
  EXPECT_EQ(upstream_head(request),
            "GET /p?q=1 HTTP/1.0\r\n"
            "Accept-Encodings: kept\r\n"
            "Connection: keep-alive\r\n"
            "Host: h:8080\r\n"
            "Proxy: kept\r\n"
            "\r\n");
}

TEST(RequestHead, UpstreamHeadKeepsRepeatedLines) {
  request_headers_map request;
  ASSERT_TRUE(request.parse(head_of("GET http://h/ HTTP/1.1",
                                    "Cookie: a=1\r\nHost: h\r\nCookie: b=2\r\n"),
                            "\r\n"));
  // Removing an absent header changes nothing in the output.
  request.remove_header("Expect");
  // The Cookie lines stay separate and in arrival order, sorted among the other names.
  EXPECT_EQ(upstream_head(request),
            "GET / HTTP/1.1\r\nCookie: a=1\r\nCookie: b=2\r\nHost: h\r\n\r\n");
}

TEST(RequestHead, ClearAndReuse) {
  request_headers_map request;
  ASSERT_TRUE(request.parse(head_of("GET http://a/x HTTP/1.1", "A: 1\r\n"), "\r\n"));
  ASSERT_TRUE(request.parse(head_of("CONNECT b:443 HTTP/1.0"), "\r\n"));
  EXPECT_EQ(request.host(), "b");
  EXPECT_EQ(request.path(), "");  // nothing left over from the previous request
  EXPECT_FALSE(request.has_header("A"));
  // clear empties every part, the URI and the first line included.
  request.clear();
  EXPECT_EQ(request.method(), "");
  EXPECT_EQ(request.uri(), "");
  EXPECT_EQ(request.host(), "");
  EXPECT_EQ(request.port(), "");
  EXPECT_EQ(request.version(), "");
  EXPECT_EQ(request.first_line(), "");
}

}  // namespace

namespace {

// What the browser's Accept-Encoding becomes upstream under each policy: kept exactly,
// or cut to the codings the proxy decodes, refused ones (q=0) left out, every line
// merged into one, and no line when nothing is left.
TEST(RequestHeadersMap, AcceptEncodingUpstreamFollowsThePolicy) {
  using policy = request_headers_map::accept_encoding_upstream;
  // expected holds only the Accept-Encoding lines; sorting places them between the request line
  // and the Host line.
  struct policy_case {
    const char* headers;
    policy what;
    const char* expected;  // the Accept-Encoding lines sent upstream
  };
  // keep writes the lines as received, repeats included. decodable_only keeps gzip, deflate, br
  // and zstd in lower case and writes them in that fixed order. It drops any coding whose q is 0
  // or 0.000, turns * into all four, and merges several lines into one. When nothing is left it
  // writes no line.
  const policy_case cases[] = {
      {"Accept-Encoding: gzip, deflate, br, zstd\r\n", policy::drop, ""},
      {"Accept-Encoding: gzip, deflate, br, zstd\r\n", policy::keep,
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"},
      {"Accept-Encoding: zstd;q=1\r\nAccept-Encoding: x\r\n", policy::keep,
       "Accept-Encoding: zstd;q=1\r\nAccept-Encoding: x\r\n"},
      {"Accept-Encoding: zstd, br, gzip\r\n", policy::decodable_only,
       "Accept-Encoding: gzip, br, zstd\r\n"},
      {"Accept-Encoding: gzip, br\r\n", policy::decodable_only, "Accept-Encoding: gzip, br\r\n"},
      {"Accept-Encoding: zstd;q=0, gzip\r\n", policy::decodable_only,
       "Accept-Encoding: gzip\r\n"},
      {"Accept-Encoding: GZIP;q=0.5, deflate;q=0, br; q=0.000\r\n", policy::decodable_only,
       "Accept-Encoding: gzip\r\n"},
      {"Accept-Encoding: *\r\n", policy::decodable_only,
       "Accept-Encoding: gzip, deflate, br, zstd\r\n"},
      {"Accept-Encoding: gzip\r\nAccept-Encoding: br\r\n", policy::decodable_only,
       "Accept-Encoding: gzip, br\r\n"},
      {"Accept-Encoding: compress, identity\r\n", policy::decodable_only, ""},
      {"", policy::decodable_only, ""},
      {"", policy::keep, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    request_headers_map request;
    ASSERT_TRUE(request.parse(head_of("GET http://h/p HTTP/1.1", std::string("Host: h\r\n") + c.headers),
                              "\r\n"));
    std::ostringstream out;
    // The policy is passed as the second argument; the drop rows give the same output as the
    // one-argument call in the earlier test.
    request.write_upstream_head(out, c.what);
    EXPECT_EQ(out.str(), "GET /p HTTP/1.1\r\n" + std::string(c.expected) + "Host: h\r\n\r\n");
  }
}

}  // namespace
