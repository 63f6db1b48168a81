#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "main/worker_count.hpp"
#include "server/server.hpp"
#include "server/step_error.hpp"
#include "support/log_capture.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

TEST(worker_count, stays_between_two_and_eight) {
  const struct { unsigned processors, workers; } cases[] = {
      {0, 2}, {1, 2}, {2, 2}, {4, 4}, {8, 8}, {9, 8}, {16, 8}};
  for (const auto& c : cases) EXPECT_EQ(worker_count(c.processors), c.workers) << c.processors;
}

/// A listener on an ephemeral loopback port, running on a background thread.
class running_server {
 public:
  explicit running_server(std::vector<std::string> whitelist, unsigned threads = 2)
      : proxy_(tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    settings values;
    values.incoming_whitelist = std::move(whitelist);
    proxy_.use_settings(std::move(values));
    proxy_.listen_on_ipv6_loopback_when_admitted();
    thread_ = std::thread([this, threads] { proxy_.run(threads); });
  }
  ~running_server() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    proxy_.stop();
    thread_.join();
  }
  server& get() { return proxy_; }

 private:
  server proxy_;
  std::thread thread_;
};

/// A raw client socket bound to `source` before it connects.
class client {
 public:
  /// An IPv6 source connects to the IPv6 loopback, any other to 127.0.0.1.
  client(const std::string& source, unsigned short port) : socket_(io_) {
    const auto from = asio::ip::make_address(source);
    socket_.open(from.is_v6() ? tcp::v6() : tcp::v4());
    socket_.bind(tcp::endpoint(from, 0));
    socket_.connect(tcp::endpoint(from.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                               : asio::ip::address(asio::ip::address_v4::loopback()),
                                  port));
  }
  /// True when the peer closed (EOF or reset) within `limit`, false if still open.
  /// Sets `got_bytes` when anything arrived instead.
  bool closed_within(std::chrono::milliseconds limit, bool& got_bytes) {
    got_bytes = false;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char byte;
    const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, 0);
    got_bytes = n > 0;
    return n <= 0;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
};

struct whitelist_case {
  const char* name;
  std::vector<std::string> whitelist;
  const char* source;
  bool admitted;
};

void PrintTo(const whitelist_case& c, std::ostream* out) { *out << c.name; }

class whitelist_test : public ::testing::TestWithParam<whitelist_case> {};

TEST_P(whitelist_test, admits_only_exact_address_matches) {
  const whitelist_case& c = GetParam();
  log_capture log;
  running_server proxy(c.whitelist);
  client browser(c.source, proxy.get().local_port());
  bool got_bytes = false;
  if (c.admitted) {
    // An admitted session waits for its request head; it is not closed at once.
    EXPECT_FALSE(browser.closed_within(std::chrono::milliseconds(300), got_bytes));
  } else {
    EXPECT_TRUE(browser.closed_within(std::chrono::seconds(5), got_bytes));
    EXPECT_TRUE(log.wait_for(std::string("Reject connection from ") + c.source +
                             " because the address is not in the whitelist."));
  }
  EXPECT_FALSE(got_bytes) << "nothing is ever sent to a client before its request";
}

INSTANTIATE_TEST_SUITE_P(
    listener, whitelist_test,
    ::testing::Values(
        whitelist_case{"listed", {"127.0.0.1"}, "127.0.0.1", true},
        whitelist_case{"not_listed", {"127.0.0.1"}, "127.0.0.2", false},
        whitelist_case{"any_entry_admits", {"10.0.0.1", "127.0.0.2"}, "127.0.0.2", true},
        whitelist_case{"empty_admits_all", {}, "127.0.0.2", true},
        whitelist_case{"ipv6_loopback_listed", {"127.0.0.1", "::1"}, "::1", true},
        whitelist_case{"empty_admits_ipv6_loopback", {}, "::1", true},
        whitelist_case{"no_trimming_names_or_patterns",
                       {"127.0.0.1 ", "localhost", "127.0.0.*", "127.0.0.0/8", " 127.0.0.1"},
                       "127.0.0.1",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(listener, ipv6_loopback_is_listened_on_only_when_admitted) {
  log_capture log;
  running_server proxy({"127.0.0.1"});
  asio::io_context io;
  tcp::socket ipv6(io);
  boost::system::error_code refused;
  ipv6.connect(tcp::endpoint(asio::ip::address_v6::loopback(), proxy.get().local_port()), refused);
  EXPECT_EQ(refused, asio::error::connection_refused);
  EXPECT_FALSE(log.contains("Listening on [::1]:" + std::to_string(proxy.get().local_port()) + " too."));
}

TEST(listener, refuses_a_port_that_is_taken_at_bind) {
  server first(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  try {
    server second(tcp::endpoint(asio::ip::address_v4::loopback(), first.local_port()));
    FAIL() << "a second listener on the same port must not be built";
  } catch (const step_error& e) {
    EXPECT_EQ(e.code(), asio::error::address_in_use);
    EXPECT_EQ(std::string(e.what()), "bind: " + e.code().message());
  }
}

TEST(listener, second_run_only_logs_and_every_worker_reports_its_end) {
  log_capture log;
  {
    running_server proxy({"127.0.0.1"}, 3);
    ASSERT_TRUE(log.wait_for("Using 3 threads."));
    proxy.get().run(5);  // already running: logs and returns at once
    EXPECT_TRUE(log.contains("Using 5 threads."));
    // The listener still admits clients after the second call.
    client browser("127.0.0.1", proxy.get().local_port());
    bool got_bytes = false;
    EXPECT_FALSE(browser.closed_within(std::chrono::milliseconds(200), got_bytes));
    proxy.stop();
  }
  EXPECT_EQ(log.count("server::run() is done."), 3);
}

TEST(listener, a_throwing_handler_is_logged_and_the_worker_goes_on) {
  log_capture log;
  running_server proxy({"127.0.0.1"}, 2);
  for (int i = 0; i < 4; ++i)
    asio::post(proxy.get().context(), [] { throw std::runtime_error("handler failed"); });
  for (int i = 0; i < 500 && log.count("server::run() error: handler failed") < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.count("server::run() error: handler failed"), 4);
  for (const auto& e : log.entries()) {
    if (e.message == "server::run() error: handler failed") {
      EXPECT_EQ(e.level, quarn::fatal);
    }
  }
  // Both workers are still there to accept.
  client refused("127.0.0.2", proxy.get().local_port());
  bool got_bytes = false;
  EXPECT_TRUE(refused.closed_within(std::chrono::seconds(5), got_bytes));
}

}  // namespace
