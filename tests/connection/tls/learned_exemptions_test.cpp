// The store of targets learned not to inspect: periods, forgetting, its bound, the count
// of the browser's refusals, and many sessions using it at once.
#include "connection/tls/learned_exemptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;
using tls::learned_exemptions;

const learned_exemptions::clock::time_point t0 = learned_exemptions::clock::now();

TEST(learned_exemptions, a_target_passes_for_its_period_and_until_forgotten) {
  learned_exemptions store;
  EXPECT_TRUE(store.learn("bank.example:443", "the browser sent alert unknown CA", 24h, t0));
  EXPECT_TRUE(store.covers("bank.example:443", t0));
  EXPECT_TRUE(store.covers("bank.example:443", t0 + 24h - 1s));
  EXPECT_FALSE(store.covers("bank.example:443", t0 + 24h));
  // Only that target: another port, another host are other targets.
  EXPECT_FALSE(store.covers("bank.example:8443", t0));
  EXPECT_FALSE(store.covers("other.example:443", t0));

  // Learning it again while held changes nothing (and is not news to log).
  EXPECT_FALSE(store.learn("bank.example:443", "again", 48h, t0 + 1h));
  const auto held = store.current(t0 + 1h);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].reason, "the browser sent alert unknown CA");
  EXPECT_EQ(held[0].until, t0 + 24h);

  EXPECT_TRUE(store.forget("bank.example:443"));
  EXPECT_FALSE(store.covers("bank.example:443", t0 + 1h));
  EXPECT_FALSE(store.forget("bank.example:443"));
  // Once its period is over it is learned anew.
  EXPECT_TRUE(store.learn("bank.example:443", "later", 1h, t0 + 2h));
  EXPECT_TRUE(store.current(t0 + 3h).empty());
  EXPECT_TRUE(store.learn("bank.example:443", "later still", 1h, t0 + 3h));
}

TEST(learned_exemptions, a_period_of_nothing_learns_nothing) {
  learned_exemptions store;
  EXPECT_FALSE(store.learn("bank.example:443", "why", 0h, t0));
  EXPECT_FALSE(store.covers("bank.example:443", t0));
  EXPECT_TRUE(store.current(t0).empty());
}

TEST(learned_exemptions, the_oldest_goes_when_the_store_is_full) {
  learned_exemptions store(3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(store.learn("h" + std::to_string(i) + ":443", "why", 24h, t0 + i * 1s));
  }
  const auto held = store.current(t0 + 5s);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].target, "h1:443");
  EXPECT_EQ(held[2].target, "h3:443");
  EXPECT_FALSE(store.covers("h0:443", t0 + 5s));
}

TEST(learned_exemptions, refusals_count_within_their_window_by_target) {
  learned_exemptions store;
  store.note_browser_refusal("a:443", t0);
  store.note_browser_refusal("a:443", t0 + 1min);
  store.note_browser_refusal("b:443", t0 + 2min);
  auto counted = store.recent_refusals(t0 + 2min);
  EXPECT_EQ(counted.refusals, 3u);
  EXPECT_EQ(counted.targets, 2u);
  // The first falls out of the window.
  counted = store.recent_refusals(t0 + learned_exemptions::refusal_window);
  EXPECT_EQ(counted.refusals, 2u);
  EXPECT_EQ(counted.targets, 2u);
  counted = store.recent_refusals(t0 + 2min + learned_exemptions::refusal_window);
  EXPECT_EQ(counted.refusals, 0u);
  EXPECT_EQ(counted.targets, 0u);
}

TEST(learned_exemptions, a_new_target_is_logged_once) {
  log_capture log;
  learned_exemptions store;
  tls::learn_exemption(store, 7, "bank.example:443", "the origin asks for a client certificate", 24);
  tls::learn_exemption(store, 8, "bank.example:443", "the origin asks for a client certificate", 24);
  tls::learn_exemption(store, 9, "other.example:443", "why", 0);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"[7]Tunnels to bank.example:443 pass uninspected for 24 hours "
                                     "from now: the origin asks for a client certificate"});
}

// Sessions on several threads learn, look up, list and forget at once (run under TSan).
TEST(learned_exemptions, many_threads_share_one_store) {
  learned_exemptions store(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string target = "h" + std::to_string((i + t) % 100) + ":443";
        store.learn(target, "why", 1h);
        store.covers(target);
        store.note_browser_refusal(target);
        if (i % 7 == 0) store.forget(target);
        if (i % 50 == 0) {
          store.current();
          store.recent_refusals();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(store.current().size(), 64u);
}

}  // namespace
