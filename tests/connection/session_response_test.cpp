// The response side of a session: keep-alive, the three ways a body ends, bodiless
// responses, interim responses, and responses that are refused.
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

/// What the browser sees of one response, and whether its connection then carries a
/// second request over the same upstream connection.
struct relay_case {
  const char* name;
  std::string request_version;
  std::string request_headers;
  std::string method;
  std::vector<std::string> pieces;  // sent by the origin with pauses between them
  bool kept;
};

class session_relay_test : public session_test {
 protected:
  // Builds the origin's script from the case: read the request head, then send each piece with a
  // 100 ms pause before every piece but the first. The concatenation of the pieces is exactly what
  // the browser must read, so the proxy has to relay the response byte for byte. For a kept case,
  // the script then reads a second head, answers it and waits for EOF.
  void check(const relay_case& c) {
    SCOPED_TRACE(c.name);
    origin_script script{origin::read_head()};
    std::string expected;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      // The pause makes it likely that each piece reaches the proxy in its own read, so framing
      // split across reads is exercised.
      if (i > 0) script.push_back(origin::pause(100ms));
      script.push_back(origin::send(c.pieces[i]));
      expected += c.pieces[i];
    }
    if (c.kept) {
      script.push_back(origin::read_head());
      script.push_back(origin::send(ok_response("next")));
      // Waiting for EOF keeps this upstream connection open, so the browser's second request can
      // travel on it.
      script.push_back(origin::read_until_eof());
    }
    scripted_origin origin({script});
    auto client = browser();
    // The request line uses the absolute URL from proxy_under_test::url, as a browser sends to a
    // proxy. request_headers come after the Host line, and the blank line ends the head.
    client->send(c.method + " " + proxy_under_test::url(origin.port(), "/") + " " +
                 c.request_version + "\r\nHost: h\r\n" + c.request_headers + "\r\n");
    // Reading exactly the expected size leaves any extra byte the proxy sent unread. Such a byte
    // then shows up in the next read or in the EOF check.
    EXPECT_EQ(client->read_exactly(expected.size()), expected);
    if (c.kept) {
      client->send(get(origin.port(), "/next"));
      EXPECT_EQ(client->read_exactly(ok_response("next").size()), ok_response("next"));
      // One accepted connection proves the second request reused the first upstream connection.
      EXPECT_EQ(origin.connections_accepted(), 1);
    } else {
      // An empty result means nothing followed the response before the proxy closed the browser's
      // connection.
      EXPECT_EQ(client->read_until_eof(), "");
      EXPECT_TRUE(client->peer_closed());
    }
  }
};

// A one-byte body framed by Content-Length, appended to each case's status line. The response then
// ends after the body "x".
const std::string one_byte = "Content-Length: 1\r\n\r\nx";

// The table encodes the rules. On the request side only Proxy-Connection counts, and its value is
// matched regardless of case; Connection does not. On the response side only Connection counts;
// Proxy-Connection does not. HTTP/1.0 on either side closes unless keep-alive is given.
TEST_F(session_relay_test, keep_alive_needs_both_sides) {
  start_proxy();
  const relay_case cases[] = {
      {"1.1 both silent", "HTTP/1.1", "", "GET", {"HTTP/1.1 200 OK\r\n" + one_byte}, true},
      {"1.1 proxy-connection close", "HTTP/1.1", "Proxy-Connection: close\r\n", "GET",
       {"HTTP/1.1 200 OK\r\n" + one_byte}, false},
      {"1.1 proxy-connection close in mixed case", "HTTP/1.1", "Proxy-Connection: ClOsE\r\n", "GET",
       {"HTTP/1.1 200 OK\r\n" + one_byte}, false},
      {"request's own Connection plays no part", "HTTP/1.1", "Connection: close\r\n", "GET",
       {"HTTP/1.1 200 OK\r\n" + one_byte}, true},
      {"response Connection close", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n" + one_byte}, false},
      {"1.0 response", "HTTP/1.1", "", "GET", {"HTTP/1.0 200 OK\r\n" + one_byte}, false},
      {"1.0 response with keep-alive", "HTTP/1.1", "", "GET",
       {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + one_byte}, true},
      {"response Proxy-Connection plays no part", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 200 OK\r\nProxy-Connection: close\r\n" + one_byte}, true},
      {"1.0 request", "HTTP/1.0", "", "GET", {"HTTP/1.1 200 OK\r\n" + one_byte}, false},
      {"1.0 request with keep-alive", "HTTP/1.0", "Proxy-Connection: Keep-Alive\r\n", "GET",
       {"HTTP/1.1 200 OK\r\n" + one_byte}, true},
  };
  for (const auto& c : cases) check(c);
}

// A "kept" case proves the proxy found the exact end of the body. "chunk data ending like a final
// chunk" sends a 5-byte chunk whose data is "0\r\n\r\n", so the proxy must count chunk sizes
// rather than search for the terminator. Without any framing, the body runs until the origin
// closes, so the browser connection cannot be kept.
TEST_F(session_relay_test, body_ends_where_its_framing_says) {
  start_proxy();
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const relay_case cases[] = {
      {"length over two reads", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe", "llo"}, true},
      {"length zero", "HTTP/1.1", "", "GET", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, true},
      {"chunked, final chunk split over two reads", "HTTP/1.1", "", "GET",
       {chunked + "5\r\nhello\r\n0\r\n", "\r\n"}, true},
      {"chunk data ending like a final chunk", "HTTP/1.1", "", "GET",
       {chunked + "5\r\n0\r\n\r\n", "\r\n0\r\n\r\n"}, true},
      {"final chunk with trailers", "HTTP/1.1", "", "GET",
       {chunked + "3\r\nabc\r\n0\r\nX-T: 1\r\n", "\r\n"}, true},
      {"chunked wins over a length", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
       true},
      {"1.0 without length, until close", "HTTP/1.1", "", "GET",
       {"HTTP/1.0 200 OK\r\n\r\nab", "cd"}, false},
      {"1.1 GET 200 without length, until close", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 200 OK\r\n\r\nab", "cd"}, false},
      {"kept response without length to a POST is its head only", "HTTP/1.1", "Content-Length: 0\r\n",
       "POST", {"HTTP/1.1 201 Created\r\n\r\n"}, false},
  };
  for (const auto& c : cases) check(c);
}

// HEAD and 304 responses carry no body despite Content-Length: 10, so the next request must follow
// at once. 1xx interim responses are relayed before the final answer, whether they arrive in a
// separate read or in the same read.
TEST_F(session_relay_test, bodiless_and_interim_responses) {
  start_proxy();
  const relay_case cases[] = {
      {"HEAD with a length", "HTTP/1.1", "", "HEAD",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"}, true},
      {"304 with a length", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\nETag: x\r\n\r\n"}, true},
      {"204", "HTTP/1.1", "", "GET", {"HTTP/1.1 204 No Content\r\n\r\n"}, true},
      {"100 then the answer", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, true},
      {"103 and the answer in one read", "HTTP/1.1", "", "GET",
       {"HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       true},
  };
  for (const auto& c : cases) check(c);
}

// Each case gives the origin's reply, what the browser may receive before its connection is
// closed, and a regex the log must match.
TEST_F(session_test, broken_responses_close_the_session_at_once) {
  struct broken {
    const char* name;
    std::string reply;
    std::string browser_sees;
    const char* log_pattern;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const broken cases[] = {
      {"short first line", "HTTP/1\r\n\r\n", "",
       R"(\[\d+\]Couldn't parse first response line: HTTP/1)"},
      {"endless head", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70000, 'a'), "",
       R"(\[\d+\]Response head over 65536 bytes, refused\.)"},
      {"bad chunk framing", chunked + "zz\r\n", "", R"(\[\d+\]Bad chunked response body\.)"},
      {"closed before the final chunk", chunked + "5\r\nhel", chunked + "5\r\nhel",
       R"(\[\d+\]ERROR on void connection::handle_server_read_body_chunk: .+)"},
      {"closed before any response", "", "",
       R"(\[\d+\]ERROR on void connection::handle_server_read_headers: .+)"},
  };
  start_proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The origin keeps the connection open, so only the proxy can end it quickly
    // (except where closing is the point).
    origin_script script{origin::read_head(), origin::send(c.reply)};
    // When the proxy must refuse before relaying anything, the origin stays open. Any quick close
    // can then come only from the proxy.
    if (!c.reply.empty() && c.browser_sees.empty()) script.push_back(origin::read_until_eof());
    // An empty reply means the origin closes without answering at all.
    if (c.reply.empty()) script.push_back(origin::close());
    scripted_origin origin({script});
    auto client = browser();
    client->send(get(origin.port(), "/"));
    // The 5 s bound keeps a proxy that never closes from hanging the test.
    EXPECT_EQ(client->read_until_eof(5s), c.browser_sees);
    EXPECT_TRUE(client->peer_closed());
    EXPECT_TRUE(logged(c.log_pattern));
  }
}

// "abc" cannot be read as a length. The test expects the failure to be logged and the whole reply,
// including "xyz", to reach the browser until the origin's Connection: close ends it.
TEST_F(session_test, bad_response_length_is_logged_and_relayed_until_close) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\nxyz";
  scripted_origin origin({{origin::read_head(), origin::send(reply)}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/"));
  EXPECT_EQ(client->read_until_eof(), reply);
  EXPECT_TRUE(logged(R"(\[\d+\]bad_lexical_cast on Content-Length: .+)"));
}

}  // namespace
