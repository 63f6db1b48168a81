// The browser side of a session: the request head, the URL blacklist, Expect, refusals
// and pipelined requests.
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

TEST_F(session_test, forwards_origin_form_without_encoding_and_proxy_headers) {
  const std::string reply = "HTTP/1.1 200 OK\r\nX-B: 1\r\nContent-Length: 2\r\nx-a: 2\r\n\r\nhi";
  scripted_origin origin({{origin::read_head(), origin::send(reply)}});
  start_proxy();
  auto client = browser();
  client->send("GET " + proxy_under_test::url(origin.port(), "/a/b?c=1") +
               " HTTP/1.1\r\nUser-Agent: t\r\nHost: h\r\nAccept-Encoding: gzip\r\n"
               "Proxy-Connection: keep-alive\r\nproxy-authorization: x\r\n"
               "Connection: keep-alive\r\nAccept: */*\r\n\r\n");
  // The server's head passes byte for byte, in its own order.
  EXPECT_EQ(client->read_exactly(reply.size()), reply);
  ASSERT_EQ(origin.request_heads().size(), 1u);
  EXPECT_EQ(origin.request_heads()[0],
            "GET /a/b?c=1 HTTP/1.1\r\nAccept: */*\r\nConnection: keep-alive\r\nHost: h\r\n"
            "User-Agent: t\r\n\r\n");
}

TEST_F(session_test, head_is_accepted_however_it_arrives) {
  struct arrival {
    const char* name;
    std::string line_end;
    bool byte_by_byte;
  };
  const arrival arrivals[] = {{"crlf in one piece", "\r\n", false},
                              {"crlf one byte at a time", "\r\n", true},
                              {"bare line feeds", "\n", false}};
  for (const auto& a : arrivals) {
    SCOPED_TRACE(a.name);
    scripted_origin origin({{origin::read_head(), origin::send(ok_response("ok"))}});
    start_proxy();
    auto client = browser();
    const std::string& eol = a.line_end;
    const std::string head = "GET " + proxy_under_test::url(origin.port(), "/x") + " HTTP/1.1" +
                             eol + "Host: h" + eol + "Accept: */*" + eol + eol;
    if (a.byte_by_byte) {
      for (char c : head) client->send(std::string(1, c));
    } else {
      client->send(head);
    }
    EXPECT_EQ(client->read_exactly(ok_response("ok").size()), ok_response("ok"));
    ASSERT_EQ(origin.request_heads().size(), 1u);
    EXPECT_EQ(origin.request_heads()[0], "GET /x HTTP/1.1\r\nAccept: */*\r\nHost: h\r\n\r\n");
    proxy.reset();
  }
}

TEST_F(session_test, host_header_is_added_with_the_target_host) {
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("ok"))}});
  start_proxy();
  auto client = browser();
  client->send("GET " + proxy_under_test::url(origin.port(), "/") + " HTTP/1.1\r\nAccept: a\r\n\r\n");
  client->read_exactly(ok_response("ok").size());
  ASSERT_EQ(origin.request_heads().size(), 1u);
  EXPECT_EQ(origin.request_heads()[0], "GET / HTTP/1.1\r\nAccept: a\r\nHost: 127.0.0.1:" +
                                           std::to_string(origin.port()) + "\r\n\r\n");
}

TEST_F(session_test, blacklisted_url_is_closed_without_reply) {
  scripted_origin origin({});
  settings configuration;
  configuration.url_blacklist = {"/forbidden"};
  start_proxy(configuration);
  auto client = browser();
  const std::string url = proxy_under_test::url(origin.port(), "/forbidden/page");
  client->send("GET " + url + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client->read_until_eof(), "");
  EXPECT_TRUE(client->peer_closed());
  EXPECT_TRUE(logs.contains("Url is on blacklist (" + url + ")"));
  EXPECT_EQ(origin.connections_accepted(), 0);
}

TEST_F(session_test, invalid_blacklist_pattern_is_logged_once_and_never_matches) {
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("a")), origin::read_head(),
                           origin::send(ok_response("b"))}});
  // "Once" is per process: a fresh pattern keeps repeated runs independent.
  static int run = 0;
  const std::string bad_pattern = "([unclosed" + std::to_string(run++);
  settings configuration;
  configuration.url_blacklist = {bad_pattern, "/forbidden"};
  start_proxy(configuration);
  auto client = browser();
  client->send(get(origin.port(), "/one"));
  EXPECT_EQ(client->read_exactly(ok_response("a").size()), ok_response("a"));
  client->send(get(origin.port(), "/two"));
  EXPECT_EQ(client->read_exactly(ok_response("b").size()), ok_response("b"));

  // The valid pattern of the list still applies.
  auto refused = browser();
  refused->send(get(origin.port(), "/forbidden"));
  EXPECT_TRUE(refused->closed_within(5s));

  std::size_t bad_pattern_lines = 0;
  for (const auto& message : logs.messages()) {
    if (message.find("Invalid url_blacklist pattern, ignored (" + bad_pattern + ")") != std::string::npos)
      ++bad_pattern_lines;
  }
  EXPECT_EQ(bad_pattern_lines, 1u);
}

TEST_F(session_test, expect_continue_is_answered_by_the_proxy) {
  scripted_origin origin({{origin::read_head(), origin::read_bytes(5), origin::send(ok_response("done"))}});
  start_proxy();
  auto client = browser();
  client->send("POST " + proxy_under_test::url(origin.port(), "/up") +
               " HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client->read_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  client->send("hello");
  EXPECT_EQ(client->read_exactly(ok_response("done").size()), ok_response("done"));
  ASSERT_EQ(origin.request_heads().size(), 1u);
  EXPECT_EQ(origin.request_heads()[0], "POST /up HTTP/1.1\r\nContent-Length: 5\r\nHost: h\r\n\r\n");
  EXPECT_EQ(origin.received(0), origin.request_heads()[0] + "hello");
}

TEST_F(session_test, other_expectation_gets_417_and_close) {
  scripted_origin origin({});
  start_proxy();
  auto client = browser();
  client->send("POST " + proxy_under_test::url(origin.port(), "/") +
               " HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nExpect: 100-Continue\r\n\r\n");
  EXPECT_EQ(client->read_until_eof(), "HTTP/1.1 417 Expectation Failed\r\n\r\n");
  EXPECT_TRUE(client->peer_closed());
  EXPECT_TRUE(logged(R"(\[\d+\]Got an unknown expect parameter\.)"));
  EXPECT_EQ(origin.connections_accepted(), 0);
}

TEST_F(session_test, bad_requests_are_refused_with_a_log_line) {
  struct refusal {
    const char* name;
    std::string (*request)(unsigned short port);
    const char* log_pattern;
  };
  const refusal refusals[] = {
      {"unparsable head", [](unsigned short) { return std::string("garbage\r\n\r\n"); },
       R"(\[\d+\]Couldn't parse the header correctly\.)"},
      {"non-numeric content length",
       [](unsigned short port) {
         return "POST " + proxy_under_test::url(port, "/") +
                " HTTP/1.1\r\nHost: h\r\nContent-Length: 12abc\r\n\r\n";
       },
       R"(\[\d+\]bad_lexical_cast on request Content-Length \(12abc\): .*)"},
      {"unknown transfer coding",
       [](unsigned short port) {
         return "POST " + proxy_under_test::url(port, "/") +
                " HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n";
       },
       R"(\[\d+\]Unsupported Transfer-Encoding in request: gzip)"},
      {"endless head",
       [](unsigned short port) {
         return "GET " + proxy_under_test::url(port, "/") + " HTTP/1.1\r\nX-Long: " +
                std::string(70000, 'a');
       },
       R"(\[\d+\]Request head over 65536 bytes, refused\.)"},
      {"complete but oversized head",
       [](unsigned short port) {
         return "GET " + proxy_under_test::url(port, "/") + " HTTP/1.1\r\nX-Long: " +
                std::string(70000, 'a') + "\r\n\r\n";
       },
       R"(\[\d+\]Request head over 65536 bytes, refused\.)"},
  };
  scripted_origin origin({});
  start_proxy();
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    auto client = browser();
    client->send(r.request(origin.port()));
    EXPECT_EQ(client->read_until_eof(), "");
    EXPECT_TRUE(client->peer_closed());
    EXPECT_TRUE(logged(r.log_pattern));
  }
  EXPECT_EQ(origin.connections_accepted(), 0);
}

TEST_F(session_test, pipelined_requests_are_all_answered_in_order) {
  scripted_origin origin({{origin::read_head(), origin::read_bytes(3), origin::send(ok_response("first")),
                           origin::read_head(), origin::send(ok_response("second")),
                           origin::read_head(), origin::send(ok_response("third"))}});
  start_proxy();
  auto client = browser();
  // A POST whose body is followed by two GETs, all in one write.
  client->send("POST " + proxy_under_test::url(origin.port(), "/p") +
               " HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc" + get(origin.port(), "/g1") +
               get(origin.port(), "/g2"));
  EXPECT_EQ(client->read_exactly(ok_response("first").size()), ok_response("first"));
  EXPECT_EQ(client->read_exactly(ok_response("second").size()), ok_response("second"));
  EXPECT_EQ(client->read_exactly(ok_response("third").size()), ok_response("third"));
  const auto heads = origin.request_heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[0].rfind("POST /p ", 0), 0u);
  EXPECT_EQ(heads[1].rfind("GET /g1 ", 0), 0u);
  EXPECT_EQ(heads[2].rfind("GET /g2 ", 0), 0u);
  EXPECT_EQ(origin.connections_accepted(), 1);
}

}  // namespace
