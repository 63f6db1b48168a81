// CONNECT tunnels: the reply, bytes both ways, early bytes, and how either side's close
// ends the tunnel.
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

std::string connect_head(unsigned short port, const std::string& version = "HTTP/1.1") {
  return "CONNECT 127.0.0.1:" + std::to_string(port) + " " + version + "\r\nHost: h\r\n\r\n";
}

// Fills bytes as seed plus (i*7)%251, wrapping in char. The pattern repeats only every 251 bytes,
// so a dropped or reordered block changes the comparison. For example, i=36 gives 252%251 = 1, so
// the byte is seed+1.
std::string pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

TEST_F(session_test, tunnel_carries_a_mebibyte_each_way) {
  const std::string up = pattern(1 << 20, 'u');
  const std::string down = pattern(1 << 20, 'd');
  // The origin reads the whole upload before it sends anything, so the proxy must relay the full
  // mebibyte upstream first.
  scripted_origin origin({{origin::read_bytes(up.size()), origin::send(down)}});
  start_proxy();
  auto client = browser();
  client->send(connect_head(origin.port()));
  EXPECT_EQ(client->read_head(), "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
  client->send(up, 10s);
  // A plain == inside EXPECT_TRUE keeps gtest from printing a mebibyte of bytes when the check
  // fails.
  EXPECT_TRUE(client->read_exactly(down.size(), 10s) == down);
  EXPECT_TRUE(origin.received(0) == up);
  // The origin closes after its script: the browser's side goes too.
  EXPECT_TRUE(client->closed_within(5s));
}

// The 200 reply's status line echoes the CONNECT request's HTTP/1.0.
TEST_F(session_test, tunnel_reply_carries_the_request_version) {
  scripted_origin origin({{origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(connect_head(origin.port(), "HTTP/1.0"));
  EXPECT_EQ(client->read_head(), "HTTP/1.0 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
}

// Bytes sent in the same write as the CONNECT head must be forwarded once the tunnel opens. The
// origin reads exactly those 5 bytes before answering.
TEST_F(session_test, bytes_behind_the_connect_head_reach_the_server) {
  scripted_origin origin({{origin::read_bytes(5), origin::send("pong"), origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(connect_head(origin.port()) + "early");
  EXPECT_EQ(client->read_head(), "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
  EXPECT_EQ(client->read_exactly(4), "pong");
  EXPECT_EQ(origin.received(0), "early");
}

// Each target is refused with an empty 400 and a closed connection. The four targets are a
// shortened numeric form, an empty label, a label starting with a hyphen, and an unbracketed IPv6
// address.
TEST_F(session_test, tunnel_to_a_target_that_is_no_host_name_is_refused_with_400) {
  start_proxy();
  for (const char* target : {"127.1:443", "a..example:443", "-a.example:443", "::1:443"}) {
    auto client = browser();
    client->send(std::string("CONNECT ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client->read_head(), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                                   "Connection: close\r\n\r\n")
        << target;
    EXPECT_TRUE(client->closed_within(5s)) << target;
  }
}

// After the browser half-closes, its last data must still reach the origin, then the origin sees
// the close. Finally the proxy closes the browser side as well.
TEST_F(session_test, browser_close_ends_the_tunnel) {
  scripted_origin origin({{origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(connect_head(origin.port()));
  client->read_head();
  client->send("last words");
  client->shutdown_send();
  EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }));
  EXPECT_EQ(origin.received(0), "last words");
  EXPECT_TRUE(client->closed_within(5s));
}

// After a 101 the connection carries raw bytes. "hello" behind the head and "abc" from the browser
// pass through with no HTTP framing. The origin sees the upgrade request head followed by "abc".
TEST_F(session_test, protocol_switch_becomes_a_tunnel) {
  const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: Upgrade\r\n\r\n";
  scripted_origin origin({{origin::read_head(), origin::send(switched + "hello"), origin::read_bytes(3),
                           origin::send("bye")}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/ws", "Upgrade: x\r\nConnection: Upgrade\r\n"));
  EXPECT_EQ(client->read_exactly(switched.size() + 5), switched + "hello");
  client->send("abc");
  EXPECT_EQ(client->read_exactly(3), "bye");
  EXPECT_EQ(origin.received(0), origin.request_heads()[0] + "abc");
}

}  // namespace
