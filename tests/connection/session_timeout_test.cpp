// The inactivity timer, with short periods: a silent browser is closed on the second
// tick, and a whole request head earns the longer period until its response is out.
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

}  // namespace
