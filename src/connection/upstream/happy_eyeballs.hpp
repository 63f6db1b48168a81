#pragma once
// Connecting to a host that has several addresses, as RFC 8305 asks: IPv6 first, the
// families alternating, and the next address tried beside a slow one after a short delay,
// so a dead route of one family costs a quarter of a second instead of the kernel's
// minutes of SYN retries.
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace happy_eyeballs {

using tcp = boost::asio::ip::tcp;

/// How long an attempt has before the next address is tried beside it.
inline constexpr std::chrono::milliseconds attempt_delay{250};

/// The order attempts are made in: IPv6 first, then the families alternate, each family
/// in the resolver's order.
std::vector<tcp::endpoint> attempt_order(const std::vector<tcp::endpoint>& resolved);

/// Called once: with the first connected socket and its address, or with the last
/// attempt's error and address when every attempt failed (operation_aborted after
/// `cancel`).
using done_handler =
    std::function<void(const boost::system::error_code&, tcp::socket, const tcp::endpoint&)>;

/// One connection race over a list of addresses. Every handler runs on the executor it is
/// started with (the session's strand), which `cancel` must be called on too.
class race : public std::enable_shared_from_this<race> {
 public:
  /// Starts connecting to `addresses` (tried in the order given; see attempt_order).
  static std::shared_ptr<race> start(const boost::asio::any_io_executor& executor,
                                     std::vector<tcp::endpoint> addresses,
                                     std::chrono::milliseconds delay, done_handler done);

  /// Stops every attempt; the handler is then called with operation_aborted.
  void cancel();

  race(const boost::asio::any_io_executor& executor, std::vector<tcp::endpoint> addresses,
       std::chrono::milliseconds delay, done_handler done);

 private:
  void start_next_attempt();
  void attempt_finished(std::size_t index, const boost::system::error_code& error);
  void close_all_but(std::size_t winner);
  void finish(const boost::system::error_code& error, tcp::socket socket,
              const tcp::endpoint& address);

  boost::asio::any_io_executor executor_;
  std::vector<tcp::endpoint> addresses_;
  std::vector<std::unique_ptr<tcp::socket>> attempts_;
  boost::asio::steady_timer next_attempt_timer_;
  std::chrono::milliseconds delay_;
  done_handler done_;
  boost::system::error_code last_error_;
  std::size_t pending_ = 0;
  bool cancelled_ = false;
  bool finished_ = false;  // the handler was called
};

}  // namespace happy_eyeballs
