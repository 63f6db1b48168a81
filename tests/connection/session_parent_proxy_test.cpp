// A parent proxy between calmpage and the web: plain requests go to it in absolute form,
// CONNECT tunnels through its CONNECT, each with its credentials; its failures give the
// browser a 502 page, and its password reaches no log line and no page.
#include <boost/asio/ip/tcp.hpp>

#include "session_fixture.hpp"
#include "support/table_resolver.hpp"
#include "support/test_parent_proxy.hpp"

namespace {

using namespace std::chrono_literals;

// The example of RFC 7617.
const std::string credentials = "Aladdin:open%20sesame@";
const std::string authorization = "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==";

class parent_proxy_session_test : public session_test {
 protected:
  void start_proxy_through(const std::string& upstream_proxy) {
    settings configuration;
    configuration.upstream_proxy = upstream_proxy;
    proxy = std::make_unique<proxy_under_test>(configuration, 2, std::nullopt, std::nullopt,
                                               nullptr, std::function<void(server&)>(),
                                               std::make_unique<table_resolver>(
                                                   std::map<std::string, host_resolver::endpoints>()));
  }

  /// No log line and no text the browser got holds the password, in any form.
  void expect_password_nowhere(const std::string& received) const {
    for (const char* secret : {"open sesame", "open%20sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ"}) {
      EXPECT_EQ(received.find(secret), std::string::npos) << received;
      for (const auto& message : logs.messages()) {
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
      }
    }
  }

  static std::string connect_head(unsigned short port) {
    return "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  }
};

TEST_F(parent_proxy_session_test, plain_requests_go_to_the_parent_in_absolute_form) {
  for (const std::string& given : {credentials, std::string()}) {
    const std::string asked = given.empty() ? "" : authorization;
    scripted_origin origin({{origin::read_head(), origin::send(ok_response("hello"))}});
    test_parent_proxy parent(asked);
    start_proxy_through(parent.setting(given));
    auto client = browser();
    // The browser's own proxy credentials are for calmpage, never passed on.
    client->send(get(origin.port(), "/page?q=1", "Proxy-Authorization: Basic YnJvd3Nlcg==\r\n"));
    EXPECT_EQ(client->read_head(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n") << given;
    EXPECT_EQ(client->read_exactly(5), "hello");
    const auto heads = parent.request_heads();
    ASSERT_EQ(heads.size(), 1u) << given;
    EXPECT_EQ(heads[0].rfind("GET http://127.0.0.1:" + std::to_string(origin.port()) +
                                 "/page?q=1 HTTP/1.1\r\n",
                             0),
              0u)
        << heads[0];
    EXPECT_EQ(heads[0].find("YnJvd3Nlcg=="), std::string::npos) << heads[0];
    EXPECT_EQ(heads[0].find("Proxy-Authorization: " + authorization + "\r\n") != std::string::npos,
              !given.empty())
        << heads[0];
  }
}

TEST_F(parent_proxy_session_test, kept_connection_to_the_parent_serves_any_origin) {
  // The parent here is an origin script: it answers both requests on one connection.
  scripted_origin parent({{origin::read_head(), origin::send(ok_response("one")),
                           origin::read_head(), origin::send(ok_response("two"))}});
  start_proxy_through("http://127.0.0.1:" + std::to_string(parent.port()));
  auto client = browser();
  client->send(get(1111, "/a"));
  client->read_head();
  EXPECT_EQ(client->read_exactly(3), "one");
  client->send(get(2222, "/b"));
  client->read_head();
  EXPECT_EQ(client->read_exactly(3), "two");
  EXPECT_EQ(parent.connections_accepted(), 1);
  const auto heads = parent.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET http://127.0.0.1:1111/a HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[1].rfind("GET http://127.0.0.1:2222/b HTTP/1.1\r\n", 0), 0u) << heads[1];
}

TEST_F(parent_proxy_session_test, tunnels_go_through_the_parents_connect) {
  for (const std::string& given : {credentials, std::string()}) {
    scripted_origin origin({{origin::read_bytes(4), origin::send("pong"), origin::read_until_eof()}});
    // Bytes the parent sends right behind its 2xx head are the tunnel's first.
    test_parent_proxy parent(given.empty() ? "" : authorization, "early");
    start_proxy_through(parent.setting(given));
    auto client = browser();
    client->send(connect_head(origin.port()));
    EXPECT_EQ(client->read_head(),
              "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
    EXPECT_EQ(client->read_exactly(5), "early");
    client->send("ping");
    EXPECT_EQ(client->read_exactly(4), "pong");
    EXPECT_EQ(origin.received(0), "ping");
    const auto heads = parent.request_heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string target = "127.0.0.1:" + std::to_string(origin.port());
    EXPECT_EQ(heads[0], "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" +
                            (given.empty() ? "" : "Proxy-Authorization: " + authorization + "\r\n") +
                            "\r\n");
    expect_password_nowhere(client->read_until_eof(200ms));
  }
}

struct failure_case {
  const char* name;
  origin_script parent_script;  ///< none: nothing listens on the parent's port
  const char* reason;           ///< what the page and the log line say
  /// A plain request meets it too; otherwise the parent's answer to one is relayed as
  /// any origin's is.
  bool plain_too;
};

class parent_failure_test : public parent_proxy_session_test,
                            public ::testing::WithParamInterface<failure_case> {};

TEST_P(parent_failure_test, answers_the_browser_with_a_page_saying_why) {
  const failure_case& c = GetParam();
  std::unique_ptr<scripted_origin> parent;
  unsigned short port = 0;
  if (c.parent_script.empty()) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = closed.local_endpoint().port();
  } else {
    parent = std::make_unique<scripted_origin>(std::vector<origin_script>{c.parent_script, c.parent_script});
    port = parent->port();
  }
  const std::string address = "127.0.0.1:" + std::to_string(port);
  start_proxy_through("http://" + credentials + address);
  for (const std::string& request : {connect_head(4443), get(8080, "/page")}) {
    if (!c.plain_too && request.rfind("GET", 0) == 0) continue;
    auto client = browser();
    client->send(request);
    const std::string page = client->read_until_eof();
    EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<h1>No connection through the parent proxy</h1>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("the parent proxy " + address + " " + c.reason), std::string::npos)
        << page;
    EXPECT_TRUE(logged("\\[\\d+\\]Parent proxy " +
                       literal("http://Aladdin:********@" + address + " failed: " + c.reason) +
                       ".*"))
        << c.name;
    expect_password_nowhere(page);
  }
}

INSTANTIATE_TEST_SUITE_P(
    parent_proxy_session_test, parent_failure_test,
    ::testing::Values(
        failure_case{"refused", {}, "could not be connected to (Connection refused", true},
        failure_case{"proxy_authentication",
                     {origin::read_head(),
                      origin::send("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: Basic realm=\"x\"\r\n"
                                   "Content-Length: 0\r\n\r\n")},
                     "answered 407 Proxy Authentication Required", true},
        failure_case{"forbidden",
                     {origin::read_head(), origin::send("HTTP/1.0 403 Forbidden\r\n\r\n")},
                     "answered 403 Forbidden", false},
        failure_case{"cut", {origin::read_head(), origin::send("HTTP/1.1 200 Conn")},
                     "closed the connection without an answer", false},
        failure_case{"not_http", {origin::read_head(), origin::send("SSH-2.0-x\r\n\r\n")},
                     "sent an answer that is not HTTP", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(parent_proxy_session_test, a_parent_whose_name_is_not_found_gets_the_page) {
  start_proxy_through("http://" + credentials + "parent.invalid:3128");
  auto client = browser();
  client->send(get(8080, "/page"));
  const std::string page = client->read_until_eof();
  EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("the parent proxy parent.invalid:3128 could not be found ("),
            std::string::npos)
      << page;
  EXPECT_TRUE(logged("\\[\\d+\\]Parent proxy http://Aladdin:\\*{8}@parent\\.invalid:3128 failed: "
                     "could not be found \\(.*"));
  expect_password_nowhere(page);
}

// A parent asked for but written so that it cannot be used: nothing goes out directly.
TEST_F(parent_proxy_session_test, an_unusable_setting_sends_nothing_directly) {
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("direct"))}});
  start_proxy_through("http://Aladdin:open%20sesame@127.0.0.1");
  for (const std::string& request : {get(origin.port(), "/page"), connect_head(origin.port())}) {
    auto client = browser();
    client->send(request);
    const std::string page = client->read_until_eof();
    EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("the upstream_proxy setting cannot be used: it must name a port"),
              std::string::npos)
        << page;
    expect_password_nowhere(page);
  }
  EXPECT_EQ(origin.connections_accepted(), 0);
  EXPECT_TRUE(logged("\\[\\d+\\]upstream_proxy not usable: it must name a port .*"));
}

}  // namespace
