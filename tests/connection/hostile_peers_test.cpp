// Peers that misbehave on purpose: servers that reset, stall or trickle, clients that
// stall or never read, and tunnel peers that half-close. After each the proxy still
// serves a plain request, and no session object outlives its connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "connection/connection.hpp"
#include "misbehaving_peers.hpp"
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

/// Browsers that connect and never send a byte, on plain blocking sockets (a test
/// client each would cost several descriptors).
class idle_connections {
 public:
  idle_connections(unsigned short port, int count) {
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(port);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0) {
        ::close(fd);
        break;
      }
      fds_.push_back(fd);
    }
  }
  ~idle_connections() {
    for (int fd : fds_) ::close(fd);
  }
  idle_connections(const idle_connections&) = delete;
  idle_connections& operator=(const idle_connections&) = delete;

  int opened() const { return static_cast<int>(fds_.size()); }

  /// How many of them the proxy has closed (end of stream or reset) within `limit`.
  int closed_within(std::chrono::milliseconds limit) {
    std::vector<pollfd> open;
    for (int fd : fds_) open.push_back({fd, POLLIN, 0});
    int closed = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (::poll(open.data(), open.size(), static_cast<int>(left.count()) + 1) <= 0) break;
      std::vector<pollfd> still_open;
      for (const pollfd& p : open) {
        char byte;
        if (p.revents != 0 && ::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
          ++closed;  // nothing was ever asked, so any readable state is the end
        } else {
          still_open.push_back({p.fd, POLLIN, 0});
        }
      }
      open.swap(still_open);
    }
    return closed;
  }

 private:
  std::vector<int> fds_;
};
namespace asio = boost::asio;
using asio::ip::tcp;

using misbehaving_peers::resetting_origin;

using hostile_peers_test = misbehaving_peers::after_misbehaving_peer;

TEST_F(hostile_peers_test, server_resetting_mid_body_closes_the_browser_connection) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  resetting_origin origin(head + "first half");
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/"));
  // The bytes relayed before the reset arrive; the short body is never completed.
  EXPECT_EQ(client->read_head(), head);
  EXPECT_TRUE(client->closed_within(5s));
  EXPECT_TRUE(origin.reset());
  client.reset();
  EXPECT_TRUE(every_session_ended());
  expect_plain_request_served();
  expect_no_session_after_stop();
}

TEST_F(hostile_peers_test, server_sending_a_head_then_nothing_holds_only_its_own_session) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  scripted_origin origin({{origin::read_head(), origin::send(head), origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/"));
  EXPECT_EQ(client->read_head(), head);
  // Other browsers are served while this one waits.
  expect_plain_request_served();
  client.reset();
  expect_no_session_after_stop();
  EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }));
}

TEST_F(hostile_peers_test, server_trickling_its_body_is_relayed_whole) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  origin_script script{origin::read_head(), origin::send(head)};
  for (char c : std::string("slow!")) {
    script.push_back(origin::pause(100ms));
    script.push_back(origin::send(std::string(1, c)));
  }
  script.push_back(origin::read_head());
  script.push_back(origin::send(ok_response("next")));
  script.push_back(origin::read_until_eof());
  scripted_origin origin({script});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/"));
  EXPECT_EQ(client->read_exactly(head.size() + 5), head + "slow!");
  // The connection is kept and framed correctly after the trickle.
  client->send(get(origin.port(), "/next"));
  EXPECT_EQ(client->read_exactly(ok_response("next").size()), ok_response("next"));
  client.reset();
  EXPECT_TRUE(every_session_ended());
  expect_no_session_after_stop();
}

TEST_F(hostile_peers_test, stalled_and_idle_browsers_are_closed_by_the_timer) {
  // A head period far longer than the pause between two bytes of the stalled head.
  proxy = std::make_unique<proxy_under_test>(settings(), 2, std::nullopt,
                                             session_timeouts{500ms, 300s});
  // Plain sockets, one descriptor each here and one in the proxy: raise the soft
  // limit as far as allowed and open 1,000 where that fits.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  const rlim_t wanted = 2 * 1000 + 200;
  if (files.rlim_cur < wanted) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  const int idle_count = static_cast<int>(std::min<rlim_t>(1000, (files.rlim_cur - 200) / 2));
  if (idle_count < 1000) std::printf("descriptor limit allows %d idle browsers\n", idle_count);
  idle_connections idle(proxy->port(), idle_count);
  ASSERT_EQ(idle.opened(), idle_count);
  connections_opened += idle_count;
  // A head sent one byte at a time, then abandoned half way.
  auto stalled = browser();
  for (char c : std::string("GET http://127")) {
    stalled->send(std::string(1, c));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(stalled->closed_within(20s));
  EXPECT_EQ(idle.closed_within(5s), idle_count);
  // The timer's close released every session without the browsers doing anything.
  EXPECT_TRUE(every_session_ended());
  expect_plain_request_served();
  expect_no_session_after_stop();
}

TEST_F(hostile_peers_test, browser_that_never_reads_stalls_the_server_side) {
  // Far more than the socket buffers between origin and browser can hold.
  const std::size_t body_size = 64u << 20;
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) + "\r\n\r\n" +
      std::string(body_size, 'x');
  scripted_origin origin({{origin::read_head(), origin::send(reply), origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send(get(origin.port(), "/big"));
  // The proxy reads the origin only as fast as the browser takes the bytes, so the
  // origin's write cannot finish while nobody reads.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(origin.finished(0));
  expect_plain_request_served();
  client.reset();
  EXPECT_TRUE(every_session_ended());
  expect_no_session_after_stop();
}

TEST_F(hostile_peers_test, tunnel_peer_half_closing_ends_the_tunnel) {
  scripted_origin origin({{origin::read_bytes(5), origin::read_until_eof()}});
  start_proxy();
  auto client = browser();
  client->send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) +
               " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client->read_head(), "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
  client->send("hello");
  client->shutdown_send();
  // Bytes sent before the half-close still arrive; then both sides are closed.
  EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }));
  EXPECT_EQ(origin.received(0), "hello");
  EXPECT_TRUE(client->closed_within(5s));
  client.reset();
  EXPECT_TRUE(every_session_ended());
  expect_plain_request_served();
  expect_no_session_after_stop();
}

}  // namespace
