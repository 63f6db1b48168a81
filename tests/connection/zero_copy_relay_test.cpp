// Large bodies and tunnels, which move between the sockets through a kernel pipe:
// byte-exact relays, framing kept across a kept connection, and peers that fail in the
// middle of a transfer. After each, no session is left behind.
#include <atomic>
#include <memory>
#include <random>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "connection/connection.hpp"
#include "misbehaving_peers.hpp"
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

/// Far more than one 8 KiB buffer, and more than one pipe-full.
constexpr std::size_t large = 3u << 20;

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

using misbehaving_peers::resetting_origin;

class zero_copy_relay_test : public misbehaving_peers::after_misbehaving_peer {
 protected:
  /// The proxy still answers a plain request, then, once stopped, leaves no session.
  void expect_healthy_then_no_session_left() {
    expect_plain_request_served();
    expect_no_session_after_stop();
  }
};

TEST_F(zero_copy_relay_test, length_body_arrives_exact_and_the_next_response_stays_framed) {
  const std::string body = random_bytes(large, 1);
  const std::string first =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string second = ok_response("second");
  // Both responses in one write: reading past the first body would swallow the second.
  scripted_origin origin(
      {{origin::read_head(), origin::send(first + second), origin::read_head(),
        origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/big"));
  EXPECT_TRUE(client->read_exactly(first.size(), 20s) == first);
  client->send(get(origin.port(), "/second"));
  EXPECT_EQ(client->read_exactly(second.size()), second);
  EXPECT_EQ(origin.connections_accepted(), 1);
  client.reset();
  expect_healthy_then_no_session_left();
}

TEST_F(zero_copy_relay_test, body_until_close_arrives_exact) {
  const std::string body = random_bytes(large, 2);
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  scripted_origin origin({{origin::read_head(), origin::send(head + body)}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/stream"));
  const std::string received = client->read_until_eof(20s);
  EXPECT_TRUE(client->peer_closed());
  EXPECT_EQ(received.size(), head.size() + body.size());
  EXPECT_TRUE(received == head + body);
  client.reset();
  expect_healthy_then_no_session_left();
}

TEST_F(zero_copy_relay_test, tunnel_carries_megabytes_each_way_exact) {
  const std::string up = random_bytes(4u << 20, 3);
  const std::string down = random_bytes(4u << 20, 4);
  scripted_origin origin({{origin::read_bytes(up.size()), origin::send(down), origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client->read_head(), "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
  EXPECT_TRUE(client->send(up, 20s));
  EXPECT_TRUE(client->read_exactly(down.size(), 20s) == down);
  EXPECT_TRUE(origin.wait_until([&] { return origin.received(0).size() == up.size(); }));
  EXPECT_TRUE(origin.received(0) == up);
  client.reset();
  EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }));
  expect_healthy_then_no_session_left();
}

TEST_F(zero_copy_relay_test, server_reset_mid_body_closes_the_browser_after_a_prefix) {
  const std::string body = random_bytes(large, 5);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() * 2) + "\r\n\r\n";
  resetting_origin origin(head + body);
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/"));
  const std::string received = client->read_until_eof(20s);
  EXPECT_TRUE(client->peer_closed());
  // Whatever arrived is the start of the response; the cut-short body ends in a close.
  ASSERT_GE(received.size(), head.size());
  EXPECT_LE(received.size(), head.size() + body.size());
  EXPECT_TRUE(received == (head + body).substr(0, received.size()));
  // Logged by whichever relay carried the body: the pipe's or the buffer's.
  EXPECT_TRUE(logged(
      R"(\[\d+\]ERROR on void connection::handle_server_(body_spliced|read_body): .*)"));
  client.reset();
  expect_healthy_then_no_session_left();
}

TEST_F(zero_copy_relay_test, browser_closing_mid_body_ends_the_session) {
  // More than the socket buffers on both sides hold, so the proxy is still writing.
  const std::size_t body_size = 64u << 20;
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n";
  scripted_origin origin(
      {{origin::read_head(), origin::send(head + std::string(body_size, 'x')), origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/huge"));
  EXPECT_EQ(client->read_head(), head);
  EXPECT_EQ(client->read_exactly(1u << 20, 10s).size(), 1u << 20);
  client.reset();
  EXPECT_TRUE(logged(R"(\[\d+\]ERROR on void connection::(handle_server_body_spliced\(send_err\)|)"
                     R"(handle_browser_write): .*)"));
  // The session closed its upstream side too.
  EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0) || origin.finished(0); }));
  expect_healthy_then_no_session_left();
}

}  // namespace
