#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

/// One thing the origin does on a connection.
struct origin_step {
  enum class kind { read_head, read_bytes, read_until_eof, send, pause, close };
  kind what;
  std::string bytes;                    ///< for send
  std::size_t count = 0;                ///< for read_bytes
  std::chrono::milliseconds delay{0};   ///< for pause
};

/// Builders for the steps of a script.
namespace origin {
/// Reads up to and including the next "\r\n\r\n"; the head is recorded.
origin_step read_head();
/// Reads exactly `count` bytes (a request body, tunnel bytes).
origin_step read_bytes(std::size_t count);
/// Reads until the peer closes; records the close.
origin_step read_until_eof();
/// Writes these exact bytes.
origin_step send(std::string bytes);
/// Waits before the next step.
origin_step pause(std::chrono::milliseconds delay);
/// Shuts down and closes the connection now (also done after the last step).
origin_step close();
}  // namespace origin

/// The steps of one accepted connection.
using origin_script = std::vector<origin_step>;

/// An in-process origin server on 127.0.0.1 at an ephemeral port, with its own thread.
/// The n-th accepted connection plays the n-th script; a connection beyond the scripts
/// is counted and closed at once. Everything read is recorded for the test to inspect.
class scripted_origin {
 public:
  /// Listens on `address` (a loopback one) instead when given.
  explicit scripted_origin(std::vector<origin_script> scripts,
                           const std::string& address = "127.0.0.1");
  ~scripted_origin();

  scripted_origin(const scripted_origin&) = delete;
  scripted_origin& operator=(const scripted_origin&) = delete;

  unsigned short port() const { return port_; }

  /// Every request head read so far, in order, over all connections.
  std::vector<std::string> request_heads() const;
  /// All bytes read on connection `index` (0-based, in accept order).
  std::string received(std::size_t index) const;
  /// How many connections were accepted.
  int connections_accepted() const;
  /// Whether the peer of connection `index` closed it while the origin was reading.
  bool saw_peer_close(std::size_t index) const;
  /// Whether connection `index` has played its whole script.
  bool finished(std::size_t index) const;

  /// Polls `condition` (bounded) until it holds; true if it did.
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  struct record {
    std::string received;
    bool peer_closed = false;
    bool finished = false;
  };

  void accept_next();
  void play(std::shared_ptr<boost::asio::ip::tcp::socket> socket, std::size_t index);

  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::vector<origin_script> scripts_;
  mutable std::mutex mutex_;
  std::vector<record> records_;
  std::vector<std::string> heads_;
  std::thread thread_;
};
