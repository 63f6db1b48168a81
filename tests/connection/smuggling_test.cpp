// Framing that two readers could understand differently: refused in requests, and in
// responses relayed so that nothing the browser reads next can be misframed.
#include "session_fixture.hpp"


namespace {

using namespace std::chrono_literals;

// Adds a check that a message was logged at error level, not merely logged.
class smuggling_test : public session_test {
 protected:
  /// Whether an error-level message matching `pattern` was logged (bounded wait).
  bool logged_error(const std::string& pattern) const {
    // logged waits a bounded time for any matching entry. The scan then requires the whole message
    // to match at error level.
    if (!logged(pattern)) return false;
    const auto wanted = boost::xpressive::sregex::compile(pattern);
    for (const auto& e : logs.entries()) {
      if (e.level == quarn::error && boost::xpressive::regex_match(e.message, wanted)) return true;
    }
    return false;
  }
};

// Each request is framed ambiguously or has a folded header line. Each must close the browser
// connection, be logged as an error and never reach the origin.
TEST_F(smuggling_test, ambiguous_requests_are_refused_before_going_upstream) {
  struct refused {
    const char* name;
    std::string headers;  // after the Host line
    const char* log_pattern;
  };
  const refused cases[] = {
      {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n",
       R"(\[\d+\]Request with both Transfer-Encoding and Content-Length, refused\.)"},
      {"length before chunked", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
       R"(\[\d+\]Request with both Transfer-Encoding and Content-Length, refused\.)"},
      {"two lengths that differ", "Content-Length: 5\r\nContent-Length: 6\r\n",
       R"(Conflicting Content-Length values: 5 and 6)"},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n",
       R"(\[\d+\]Unsupported Transfer-Encoding in request: chunked, gzip)"},
      {"folded with a space", "X-A: 1\r\n X-B: 2\r\n",
       R"(Folded header line in request, refused:  X-B: 2)"},
      {"folded with a tab", "X-A: 1\r\n\tX-B: 2\r\n",
       "Folded header line in request, refused: \tX-B: 2"},
  };
  // One origin connection for the request that follows; refused ones never get one.
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("fine")),
                           origin::read_until_eof()}});
  start_proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = browser();
    client->send("POST " + proxy_under_test::url(origin.port(), "/") +
                 " HTTP/1.1\r\nHost: h\r\n" + c.headers + "\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_TRUE(client->closed_within(5s));
    EXPECT_TRUE(logged_error(c.log_pattern));
  }
  // Zero accepted connections proves every refusal happened before any upstream connect.
  EXPECT_EQ(origin.connections_accepted(), 0);
  // The same text without the ambiguity still goes through.
  auto client = browser();
  // The same request with one length and unfolded headers must still be answered, so the refusals
  // come from the ambiguity itself.
  client->send("POST " + proxy_under_test::url(origin.port(), "/") +
               " HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nX-A: 1\r\n\r\nhello");
  EXPECT_EQ(client->read_exactly(ok_response("fine").size()), ok_response("fine"));
}

// With conflicting lengths, the browser gets the reply as the origin sent it, and then both
// connections end. Nothing can follow on either connection and be read as a next response.
TEST_F(smuggling_test, conflicting_response_lengths_end_the_browser_connection) {
  struct relayed {
    const char* name;
    std::string reply;
  };
  const relayed cases[] = {
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok"},
      {"two lengths and chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n"
       "Content-Length: 30\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
  };
  start_proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_origin origin({{origin::read_head(), origin::send(c.reply), origin::read_until_eof()}});
    auto client = browser();
    client->send(get(origin.port(), "/"));
    // The first length, or the chunks, frame the body; nothing may follow it.
    EXPECT_EQ(client->read_until_eof(5s), c.reply);
    EXPECT_TRUE(client->peer_closed());
    EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }));
  }
}

TEST_F(smuggling_test, broken_chunk_size_lines_close_both_connections) {
  struct broken {
    const char* name;
    std::string body;
  };
  // The cases are sizes needing more than 64 bits (17 hex digits), and a size line or extension
  // ended by a bare CR or LF.
  const broken cases[] = {
      {"size over 64 bits", "10000000000000000\r\nx\r\n0\r\n\r\n"},
      {"size at the 64-bit limit plus one digit", "fffffffffffffffff\r\n"},
      {"bare LF after the size", "5\nhello\r\n0\r\n\r\n"},
      {"bare CR after the size", "5\rhello\r\n0\r\n\r\n"},
      {"bare LF in an extension", "5;x\nhello\r\n0\r\n\r\n"},
  };
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  start_proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_origin origin({{origin::read_head(), origin::send(head + c.body),
                             origin::read_until_eof()}});
    auto client = browser();
    client->send(get(origin.port(), "/"));
    EXPECT_TRUE(client->closed_within(5s));
    EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }));
    // Every case must log the same error-level message, whatever broke the size line.
    EXPECT_TRUE(logged_error(R"(\[\d+\]Bad chunked response body\.)"));
  }
  // Destroying the proxy first lets every_session_ended check that no session outlived it.
  proxy.reset();
  EXPECT_TRUE(every_session_ended(true));
}

}  // namespace
