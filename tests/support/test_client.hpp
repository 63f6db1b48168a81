#pragma once

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

/// A browser for tests: a blocking client on 127.0.0.1 whose every wait has a deadline.
/// A wait that runs out cancels the pending operation and leaves the socket open.
class test_client {
 public:
  using milliseconds = std::chrono::milliseconds;
  static constexpr milliseconds default_limit{5000};

  /// Connects to 127.0.0.1:`port`.
  explicit test_client(unsigned short port, milliseconds limit = default_limit);

  test_client(const test_client&) = delete;
  test_client& operator=(const test_client&) = delete;

  /// Writes all of `bytes`; false on error or timeout.
  bool send(const std::string& bytes, milliseconds limit = default_limit);
  /// Reads through the next "\r\n\r\n" and returns it; "" on error or timeout. Bytes
  /// after it stay buffered for the next read.
  std::string read_head(milliseconds limit = default_limit);
  /// Returns exactly `count` bytes; fewer on error or timeout.
  std::string read_exactly(std::size_t count, milliseconds limit = default_limit);
  /// Returns everything until the peer closes (or the time runs out).
  std::string read_until_eof(milliseconds limit = default_limit);
  /// Whether the peer closes the connection within `limit`, ignoring any bytes.
  bool closed_within(milliseconds limit);
  /// Half-closes: the peer reads end of file.
  void shutdown_send();

  /// The last read ended because the peer closed (end of file or reset).
  bool peer_closed() const { return peer_closed_; }
  /// The last wait ran out of time.
  bool timed_out() const { return timed_out_; }

 private:
  void run(milliseconds limit);
  void note_error(const boost::system::error_code& error);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::string buffer_;
  bool peer_closed_ = false;
  bool timed_out_ = false;
};
