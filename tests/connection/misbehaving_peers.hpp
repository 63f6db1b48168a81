#pragma once
// Peers that fail on purpose, and the checks that the proxy is still healthy after them
// and that no session outlives its connections; shared by the tests of hostile peers
// and of the zero-copy relay.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "session_fixture.hpp"

namespace misbehaving_peers {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

/// A session test that checks the proxy after a peer misbehaved.
class after_misbehaving_peer : public session_test {
 protected:
  /// A plain GET through the proxy to a fresh origin gets its answer.
  void expect_plain_request_served() {
    scripted_origin origin({{origin::read_head(), origin::send(ok_response("still here"))}});
    auto client = browser();
    client->send(get(origin.port(), "/plain"));
    EXPECT_EQ(client->read_exactly(ok_response("still here").size()), ok_response("still here"));
  }

  /// Stops the proxy and checks that it left no session behind.
  void expect_no_session_after_stop() {
    proxy.reset();
    EXPECT_TRUE(every_session_ended(true));
  }
};

/// An origin that reads one request head, sends `bytes`, waits, then resets the
/// connection (linger zero) instead of closing it.
class resetting_origin {
 public:
  explicit resetting_origin(std::string bytes) : bytes_(std::move(bytes)) {
    auto socket = std::make_shared<tcp::socket>(io_);
    acceptor_.async_accept(*socket, [this, socket](const boost::system::error_code& error) {
      if (error) return;
      auto buffer = std::make_shared<asio::streambuf>();
      asio::async_read_until(
          *socket, *buffer, "\r\n\r\n",
          [this, socket, buffer](const boost::system::error_code& read_error, std::size_t) {
            if (read_error) return;
            boost::system::error_code ignored;
            asio::write(*socket, asio::buffer(bytes_), ignored);
            // Lets the proxy relay what was sent before the reset.
            std::this_thread::sleep_for(200ms);
            socket->set_option(tcp::socket::linger(true, 0), ignored);
            // Set before the reset, so a client that saw its effect also sees the flag.
            reset_ = true;
            socket->close(ignored);
          });
    });
    thread_ = std::thread([this] { io_.run_for(10s); });
  }
  ~resetting_origin() {
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  bool reset() const { return reset_; }

 private:
  std::string bytes_;
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::atomic<bool> reset_{false};
  std::thread thread_;
};

}  // namespace misbehaving_peers
