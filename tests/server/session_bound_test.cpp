// The bound on sessions alive at once: past it, connections wait in the listen queue
// and are served in turn as sessions end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "server/server.hpp"
#include "support/log_capture.hpp"
#include "support/proxy_under_test.hpp"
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

}  // namespace
