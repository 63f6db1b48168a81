// The upstream side of a session: connection re-use, request bodies, the kept connection
// that the server closed meanwhile, and connect failures.
#include <boost/asio/ip/address_v4.hpp>

#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

/// A port on 127.0.0.1 that refuses connections: bound once, then released.
unsigned short refusing_port() {
  // Binding to port 0 takes a free ephemeral port. The acceptor is destroyed on return, so nothing
  // listens on that port afterwards.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// The first origin's script answers two requests on a single connection. The third request goes to
// another port and must get its own connection.
TEST_F(session_test, upstream_connection_is_reused_for_the_same_host_and_port_only) {
  scripted_origin first({{origin::read_head(), origin::send(ok_response("1")), origin::read_head(),
                          origin::send(ok_response("2")), origin::read_until_eof()}});
  scripted_origin second({{origin::read_head(), origin::send(ok_response("3"))}});
  start_proxy();
  auto client = browser();
  client->send(get(first.port(), "/1"));
  EXPECT_EQ(client->read_exactly(ok_response("1").size()), ok_response("1"));
  client->send(get(first.port(), "/2"));
  EXPECT_EQ(client->read_exactly(ok_response("2").size()), ok_response("2"));
  client->send(get(second.port(), "/3"));
  EXPECT_EQ(client->read_exactly(ok_response("3").size()), ok_response("3"));

  EXPECT_EQ(first.connections_accepted(), 1);
  EXPECT_EQ(second.connections_accepted(), 1);
  // Going elsewhere drops the old upstream connection.
  EXPECT_TRUE(first.wait_until([&] { return first.saw_peer_close(0); }));
}

// A kept plain-HTTP connection to the same host and port exists, yet CONNECT must open a second
// one. Script index 1 describes that second connection.
TEST_F(session_test, connect_request_always_opens_a_new_upstream_connection) {
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("1")), origin::read_until_eof()},
                          {origin::read_bytes(4), origin::send("pong")}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/"));
  client->read_exactly(ok_response("1").size());
  client->send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client->read_head(), "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
  client->send("ping");
  EXPECT_EQ(client->read_exactly(4), "pong");
  EXPECT_EQ(origin.connections_accepted(), 2);
  EXPECT_EQ(origin.received(1), "ping");
}

// Each upload is split into bytes sent with the head and bytes sent later. For chunked bodies the
// split falls inside the final chunk, or after chunk data that looks like the terminator.
TEST_F(session_test, request_bodies_reach_the_server_whole) {
  struct upload {
    const char* name;
    const char* headers;
    std::string with_head;  // body bytes sent together with the head
    std::string later;      // the rest, sent after a pause
  };
  const upload uploads[] = {
      {"length, partly with the head", "Content-Length: 10\r\n", "hello", "world"},
      {"length, all later", "Content-Length: 10\r\n", "", "helloworld"},
      {"chunked, final chunk split", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r",
       "\nTrailer: x\r\n\r\n"},
      {"chunked, data that looks like the end", "Transfer-Encoding: chunked\r\n",
       "5\r\n0\r\n\r\n", "\r\n0\r\n\r\n"},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.name);
    const std::string body = u.with_head + u.later;
    // The origin answers only after it has read exactly the body's byte count behind the head.
    scripted_origin origin({{origin::read_head(), origin::read_bytes(body.size()),
                             origin::send(ok_response("stored"))}});
    start_proxy();
    auto client = browser();
    client->send("POST " + proxy_under_test::url(origin.port(), "/up") + " HTTP/1.1\r\nHost: h\r\n" +
                 u.headers + "\r\n" + u.with_head);
    // Nothing may come back before the body is complete.
    EXPECT_EQ(client->read_exactly(1, 200ms), "");
    client->send(u.later);
    EXPECT_EQ(client->read_exactly(ok_response("stored").size()), ok_response("stored"));
    ASSERT_EQ(origin.request_heads().size(), 1u);
    // The bytes must arrive in order: the head, then the body.
    EXPECT_EQ(origin.received(0), origin.request_heads()[0] + body);
    // Resetting the proxy gives each upload a fresh proxy from start_proxy at the top of the loop.
    proxy.reset();
  }
}

TEST_F(session_test, kept_connection_closed_by_the_server_is_replaced_once) {
  // The server ends the kept connection after its first answer.
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("1")), origin::close()},
                          {origin::read_head(), origin::send(ok_response("2"))}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/1"));
  EXPECT_EQ(client->read_exactly(ok_response("1").size()), ok_response("1"));
  // Waiting until the first script has finished ensures the server's close has happened before the
  // second request is sent.
  ASSERT_TRUE(origin.wait_until([&] { return origin.finished(0); }));

  client->send(get(origin.port(), "/2"));
  EXPECT_EQ(client->read_exactly(ok_response("2").size()), ok_response("2"));
  EXPECT_EQ(origin.connections_accepted(), 2);
  ASSERT_EQ(origin.request_heads().size(), 2u);
  // rfind with position 0 tests for a prefix: the retried request is /2, sent in origin form.
  EXPECT_EQ(origin.request_heads()[1].rfind("GET /2 ", 0), 0u);
}

// Both a plain GET and a CONNECT to the closed port must end the browser connection with nothing
// sent.
TEST_F(session_test, refused_connect_is_logged_and_closes_the_browser) {
  const unsigned short port = refusing_port();
  start_proxy();
  for (const std::string& request :
       {get(port, "/x"), "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    auto client = browser();
    client->send(request);
    EXPECT_EQ(client->read_until_eof(), "");
    EXPECT_TRUE(client->peer_closed());
  }
  // The log line names handle_connect, the host in parentheses, and the request in brackets: the
  // full URL for GET, host:port for CONNECT. literal escapes the URL's regex characters.
  EXPECT_TRUE(logged(R"(\[\d+\]ERROR on void connection::handle_connect: .+ \(127\.0\.0\.1\) \[)" +
                     literal(proxy_under_test::url(port, "/x")) + R"(\])"));
  EXPECT_TRUE(logged(R"(\[\d+\]ERROR on void connection::handle_connect: .+ \(127\.0\.0\.1\) \[127\.0\.0\.1:)" +
                     std::to_string(port) + R"(\])"));
}

}  // namespace
