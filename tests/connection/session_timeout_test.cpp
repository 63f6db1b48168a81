// The inactivity timer with its real periods: slow, so kept to one case.
#include "session_fixture.hpp"

namespace {

using namespace std::chrono_literals;

TEST_F(session_test, silent_browser_is_closed_after_two_short_periods) {
  start_proxy();
  const auto began = std::chrono::steady_clock::now();
  auto client = browser();
  EXPECT_TRUE(client->closed_within(20s));
  const auto waited = std::chrono::steady_clock::now() - began;
  // One tick marks the session idle, the next one closes it: about 10 s.
  EXPECT_GE(waited, 8s);
}

}  // namespace
