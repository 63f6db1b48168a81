// Sessions that hold a response cache: answering from stored files, the fall-back after
// the origin server cannot be reached, and the cases that must still go upstream.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>
#include <gtest/gtest.h>

#include "cache/cache_test_heads.hpp"
#include "cache/store.hpp"
#include "server/server.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_origin.hpp"
#include "support/test_client.hpp"

using cache_test::head;
using namespace std::chrono_literals;

namespace {

const std::string upstream_reply = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nupstream";

/// A stored response bigger than one send buffer, claiming keep-alive.
std::string big_stored_response() {
  std::string body;
  for (int i = 0; body.size() < 20000; ++i) body += "line " + std::to_string(i) + "\n";
  return "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

/// A port on 127.0.0.1 that refuses connections: bound once, then released.
unsigned short refusing_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

class cache_session_test : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_ = std::make_unique<server>(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0), &store_);
    thread_ = std::thread([this] { proxy_->run(2); });
  }
  void TearDown() override {
    proxy_->stop();
    thread_.join();
    proxy_.reset();
  }

  unsigned short proxy_port() const { return proxy_->local_port(); }

  /// Waits (bounded) for a log line that ends with `suffix` and has a session prefix.
  bool logged_for_session(const std::string& suffix) const {
    for (int i = 0; i < 500; ++i) {
      for (const auto& line : log_.messages()) {
        if (line.size() > suffix.size() && line[0] == '[' &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  log_capture log_;
  cache_test::scratch_dir dir_;
  cache::store store_;  // outlives the listener and its sessions

 private:
  std::unique_ptr<server> proxy_;
  std::thread thread_;
};

TEST_F(cache_session_test, get_is_answered_from_the_stored_file_and_the_connection_closed) {
  scripted_origin origin({});
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page?a=B";
  const std::string request_head = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: ua/1.0\r\n\r\n";
  const std::string stored = big_stored_response();
  ASSERT_TRUE(store_.add(head(request_head), dir_.write("page", "PREFIX" + stored), 6));

  test_client browser(proxy_port());
  ASSERT_TRUE(browser.send(request_head));
  const std::string received = browser.read_until_eof();
  EXPECT_TRUE(browser.peer_closed());
  EXPECT_EQ(received.size(), stored.size());
  EXPECT_TRUE(received == stored) << "stored bytes not sent unchanged";
  EXPECT_TRUE(logged_for_session("]Cache Hit! (" + url + ")"));
  EXPECT_EQ(origin.connections_accepted(), 0);
  // The stream is released when the last send handler returns, just after the close.
  const auto& readers = *store_.entries.begin()->second.readers;
  for (int i = 0; i < 500 && readers.load() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(readers.load(), 0);
}

TEST_F(cache_session_test, refused_connect_falls_back_to_a_stale_entry) {
  const unsigned short port = refusing_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/p";
  const std::string line = "GET " + url + " HTTP/1.1\r\n";
  ASSERT_TRUE(store_.add(head(line + "\r\n"), dir_.write("p", "HTTP/1.1 200 OK\r\n\r\nold")));

  // no-cache refuses the entry before connecting; only the fall-back may use it.
  test_client browser(proxy_port());
  ASSERT_TRUE(browser.send(line + "Cache-Control: no-cache\r\n\r\n"));
  EXPECT_EQ(browser.read_until_eof(), "HTTP/1.1 200 OK\r\n\r\nold");
  EXPECT_TRUE(browser.peer_closed());
  EXPECT_TRUE(logged_for_session("(127.0.0.1) [" + url + "] but had a cache hit."));
  EXPECT_TRUE(logged_for_session("]Cache Hit! (" + url + ")"));
}

TEST_F(cache_session_test, failed_resolve_falls_back_to_the_entry) {
  // A service name that does not exist fails in the local resolver, with no lookup sent out.
  const std::string url = "http://127.0.0.1:no-such-service-here/p";
  const std::string line = "GET " + url + " HTTP/1.1\r\n";
  ASSERT_TRUE(store_.add(head(line + "\r\n"), dir_.write("p", "HTTP/1.1 200 OK\r\n\r\nold")));

  test_client browser(proxy_port());
  ASSERT_TRUE(browser.send(line + "Pragma: no-cache\r\n\r\n"));
  EXPECT_EQ(browser.read_until_eof(), "HTTP/1.1 200 OK\r\n\r\nold");
  EXPECT_TRUE(logged_for_session(" (but I had a cache hit)"));
}

TEST_F(cache_session_test, missing_file_is_logged_and_the_request_sent_upstream) {
  scripted_origin origin({{origin::read_head(), origin::send(upstream_reply)}});
  const std::string request_head =
      "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/gone HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string file = dir_.write("gone", "HTTP/1.1 200 OK\r\n\r\nstale");
  ASSERT_TRUE(store_.add(head(request_head), file));
  std::filesystem::remove(file);

  test_client browser(proxy_port());
  ASSERT_TRUE(browser.send(request_head));
  EXPECT_EQ(browser.read_until_eof(), upstream_reply);
  EXPECT_TRUE(logged_for_session("]Could not open cached file."));
  EXPECT_EQ(origin.request_heads().size(), 1u);
}

TEST_F(cache_session_test, head_and_post_go_upstream_even_with_an_entry) {
  const std::string no_content = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  for (const std::string method : {"HEAD", "POST"}) {
    scripted_origin origin({{origin::read_head(), origin::send(no_content)}});
    const std::string request_head = method + " http://127.0.0.1:" + std::to_string(origin.port()) +
                                     "/x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    ASSERT_TRUE(store_.add(head(request_head), dir_.write("x", "HTTP/1.1 200 OK\r\n\r\ncached")));

    test_client browser(proxy_port());
    ASSERT_TRUE(browser.send(request_head));
    EXPECT_EQ(browser.read_until_eof(), no_content) << method;
    EXPECT_EQ(origin.request_heads().size(), 1u) << method;
  }
  for (const auto& line : log_.messages()) EXPECT_EQ(line.find("Cache Hit!"), std::string::npos) << line;
}

TEST_F(cache_session_test, a_file_that_shrank_sends_what_is_left_and_closes) {
  const struct {
    std::size_t left;
    const char* expected;
  } cases[] = {{10, "6789"}, {6, ""}, {2, ""}};  // stored from offset 6
  int n = 0;
  for (const auto& c : cases) {
    scripted_origin origin({});
    const std::string request_head = "GET http://127.0.0.1:" + std::to_string(origin.port()) + "/s" +
                                     std::to_string(n++) + " HTTP/1.1\r\n\r\n";
    const std::string file = dir_.write("s", "0123456789abcdef");
    ASSERT_TRUE(store_.add(head(request_head), file, 6));
    std::filesystem::resize_file(file, c.left);

    test_client browser(proxy_port());
    ASSERT_TRUE(browser.send(request_head));
    EXPECT_EQ(browser.read_until_eof(), c.expected) << c.left;
    EXPECT_TRUE(browser.peer_closed()) << c.left;
    EXPECT_EQ(origin.connections_accepted(), 0);
  }
}

}  // namespace
