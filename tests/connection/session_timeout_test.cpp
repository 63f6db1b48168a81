// The inactivity timer, with short periods: a silent browser is closed on the second
// tick, a whole request head earns the longer period until its response is out, and
// a tunnel the session handed over to keeps the rule.
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class session_timeout_test : public session_test {
 protected:
  void start_proxy_with(const session_timeouts& periods) {
    proxy = std::make_unique<proxy_under_test>(settings(), 2, std::nullopt, periods);
  }
};

TEST_F(session_timeout_test, silent_browser_is_closed_on_the_second_tick) {
  start_proxy_with({200ms, 300s});
  const auto began = std::chrono::steady_clock::now();
  auto client = browser();
  EXPECT_TRUE(client->closed_within(10s));
  // The first tick only marks the session idle; the second one closes it.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms);
}

TEST_F(session_timeout_test, whole_head_earns_the_long_period_until_its_response_is_out) {
  start_proxy_with({100ms, 300s});
  // The origin answers only after many short periods.
  scripted_origin origin({{origin::read_head(), origin::pause(1s), origin::send(ok_response("late"))}});
  auto client = browser();
  client->send(get(origin.port(), "/slow"));
  EXPECT_EQ(client->read_exactly(ok_response("late").size()), ok_response("late"));
  // Kept for a next request, the connection is back on the short period.
  EXPECT_TRUE(client->closed_within(10s));
}

TEST_F(session_timeout_test, silent_tunnel_is_closed_on_both_sides) {
  start_proxy_with({200ms, 200ms});
  scripted_origin origin({{origin::read_until_eof()}});
  auto client = browser();
  client->send("CONNECT 127.0.0.1:" + std::to_string(origin.port()) + " HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(client->read_head(), "HTTP/1.1 200 Connection established\r\nProxy-Agent: calmpage\r\n\r\n");
  EXPECT_TRUE(client->closed_within(10s));
  EXPECT_TRUE(origin.wait_until([&] { return origin.saw_peer_close(0); }, 10s));
  EXPECT_TRUE(every_session_ended());
}

}  // namespace
