// Connection races over loopback addresses: a black-holed address (a listener whose one-slot
// queue is full, so the kernel drops further SYNs), a refused one, and a live listener.
#include <chrono>
#include <list>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "connection/upstream/happy_eyeballs.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

tcp::endpoint ep(const char* address, unsigned short port) {
  return {asio::ip::make_address(address), port};
}

TEST(HappyEyeballsOrder, Ipv6FirstThenFamiliesAlternate) {
  struct row {
    std::vector<tcp::endpoint> resolved, expected;
  };
  const auto a4 = ep("192.0.2.1", 80), b4 = ep("192.0.2.2", 80), c4 = ep("192.0.2.3", 80);
  const auto a6 = ep("2001:db8::1", 80), b6 = ep("2001:db8::2", 80);
  const row rows[] = {
      {{}, {}},
      {{a4, b4}, {a4, b4}},
      {{a6, b6}, {a6, b6}},
      {{a4, b4, c4, a6}, {a6, a4, b4, c4}},
      {{a4, a6, b4, b6, c4}, {a6, a4, b6, b4, c4}},
  };
  for (const auto& r : rows) EXPECT_EQ(happy_eyeballs::attempt_order(r.resolved), r.expected);
}

struct outcome {
  boost::system::error_code error;
  tcp::endpoint address;
  bool connected = false;
  int calls = 0;
};

class HappyEyeballsRace : public ::testing::Test {
 protected:
  /// A listener on `address` that accepts nothing and whose queue is already full.
  tcp::endpoint black_hole(const char* address) {
    holes_.emplace_back(io_, tcp::endpoint(asio::ip::make_address(address), 0));
    tcp::acceptor& hole = holes_.back();
    hole.listen(0);
    fillers_.emplace_back(io_);
    fillers_.back().connect(hole.local_endpoint());
    return hole.local_endpoint();
  }

  tcp::endpoint listening(const char* address) {
    live_.emplace(io_, tcp::endpoint(asio::ip::make_address(address), 0));
    return live_->local_endpoint();
  }

  /// An address nothing listens on: connecting is refused at once.
  tcp::endpoint refusing(const char* address) {
    tcp::acceptor taken(io_, tcp::endpoint(asio::ip::make_address(address), 0));
    return taken.local_endpoint();
  }

  std::shared_ptr<happy_eyeballs::race> start(std::vector<tcp::endpoint> addresses,
                                              std::chrono::milliseconds delay) {
    return happy_eyeballs::race::start(
        strand_, std::move(addresses), delay,
        [this](const boost::system::error_code& error, tcp::socket socket, const tcp::endpoint& at) {
          ++result_.calls;
          result_.error = error;
          result_.address = at;
          result_.connected = socket.is_open() && socket.remote_endpoint().port() == at.port();
        });
  }

  /// Runs until the race reports, for at most `limit`.
  void run(std::chrono::seconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (result_.calls == 0 && std::chrono::steady_clock::now() < until) io_.run_for(20ms);
    io_.run_for(50ms);  // a second call, if any, would come now
  }

  asio::io_context io_;
  asio::any_io_executor strand_ = asio::make_strand(io_);
  std::list<tcp::acceptor> holes_;
  std::list<tcp::socket> fillers_;
  std::optional<tcp::acceptor> live_;
  outcome result_;
};

TEST_F(HappyEyeballsRace, DeadFirstFamilyCostsOnlyTheAttemptDelay) {
  const auto live = listening("127.0.0.1");
  const auto begin = std::chrono::steady_clock::now();
  start(happy_eyeballs::attempt_order({live, black_hole("::1")}), happy_eyeballs::attempt_delay);
  run();
  const auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(result_.calls, 1);
  EXPECT_FALSE(result_.error) << result_.error.message();
  EXPECT_TRUE(result_.connected);
  EXPECT_EQ(result_.address, live);
  // The IPv6 address had its quarter second; the kernel's SYN retries would take minutes.
  EXPECT_GE(took, happy_eyeballs::attempt_delay);
}

TEST_F(HappyEyeballsRace, RefusedAddressHandsOverAtOnce) {
  const auto live = listening("127.0.0.1");
  // With a delay longer than the run, only a failure can start the second attempt.
  start({refusing("::1"), live}, 60s);
  run();
  ASSERT_EQ(result_.calls, 1);
  EXPECT_FALSE(result_.error) << result_.error.message();
  EXPECT_EQ(result_.address, live);
}

TEST_F(HappyEyeballsRace, EveryAddressFailingReportsTheLastOnce) {
  const auto last = refusing("127.0.0.1");
  start({refusing("::1"), last}, 60s);
  run();
  ASSERT_EQ(result_.calls, 1);
  EXPECT_EQ(result_.error, asio::error::connection_refused);
  EXPECT_EQ(result_.address, last);
  EXPECT_FALSE(result_.connected);
}

TEST_F(HappyEyeballsRace, CancelStopsEveryAttempt) {
  auto race = start({black_hole("::1"), black_hole("127.0.0.1")}, 10ms);
  io_.run_for(100ms);  // both attempts are under way
  asio::post(strand_, [race] { race->cancel(); });
  run();
  ASSERT_EQ(result_.calls, 1);
  EXPECT_EQ(result_.error, asio::error::operation_aborted);
}

TEST_F(HappyEyeballsRace, NoAddressIsHostNotFound) {
  start({}, happy_eyeballs::attempt_delay);
  run();
  ASSERT_EQ(result_.calls, 1);
  EXPECT_EQ(result_.error, asio::error::host_not_found);
}

}  // namespace
