// The bound on sessions alive at once: past it, connections wait in the listen queue
// and are served in turn as sessions end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/server.hpp"
#include "support/log_capture.hpp"
#include "support/proxy_under_test.hpp"
#include "support/scripted_origin.hpp"
#include "support/test_client.hpp"

namespace {

using namespace std::chrono_literals;

const std::string status_request =
    "GET http://calmpage.invalid/ HTTP/1.1\r\nHost: calmpage.invalid\r\n\r\n";

TEST(session_bound, connections_past_it_wait_their_turn) {
  log_capture log;
  proxy_under_test proxy(settings(), 2, std::nullopt, std::nullopt, nullptr,
                         [](server& listener) { listener.state.sessions.bound = 2; });
  // Two sessions, both open and idle.
  auto first = std::make_unique<test_client>(proxy.port());
  test_client second(proxy.port());
  ASSERT_TRUE(second.send(status_request));
  const std::string answered = second.read_head();
  ASSERT_EQ(answered.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answered;

  // The third is taken by the kernel, but no session reads it.
  test_client third(proxy.port());
  ASSERT_TRUE(third.send(status_request));
  EXPECT_EQ(third.read_head(300ms), "");
  EXPECT_TRUE(third.timed_out());

  // One session ends: the waiting connection gets its turn.
  first.reset();
  const std::string late = third.read_head();
  EXPECT_EQ(late.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << late;
}

// A tunnel is its session's continuation: the place stays taken until the tunnel ends.
TEST(session_bound, a_tunnel_keeps_its_place_until_it_ends) {
  log_capture log;
  scripted_origin origin({{origin::read_until_eof()}});
  proxy_under_test proxy(settings(), 2, std::nullopt, std::nullopt, nullptr,
                         [](server& listener) { listener.state.sessions.bound = 1; });
  auto tunnelled = std::make_unique<test_client>(proxy.port());
  ASSERT_TRUE(tunnelled->send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) +
                              " HTTP/1.1\r\nHost: h\r\n\r\n"));
  const std::string reply = tunnelled->read_head();
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;

  test_client waiting(proxy.port());
  ASSERT_TRUE(waiting.send(status_request));
  EXPECT_EQ(waiting.read_head(300ms), "");
  EXPECT_TRUE(waiting.timed_out());

  tunnelled.reset();
  const std::string late = waiting.read_head();
  EXPECT_EQ(late.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << late;
}

}  // namespace
