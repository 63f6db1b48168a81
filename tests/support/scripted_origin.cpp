/*
 * Runs a TCP server on its own io_context thread that accepts connections one after another and
 * plays a list of steps on each as a coroutine. The accept handler reserves a record per
 * connection under mutex_, so a connection's index is its accept order. Each step either reads
 * into a per-connection buffer, recording consumed bytes and heads, or writes, waits or stops. The
 * test thread reads results through the const accessors, which take the same mutex.
 */
#include "support/scripted_origin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace origin {
origin_step read_head() { return {origin_step::kind::read_head, {}, 0, {}}; }
origin_step read_bytes(std::size_t count) { return {origin_step::kind::read_bytes, {}, count, {}}; }
origin_step read_until_eof() { return {origin_step::kind::read_until_eof, {}, 0, {}}; }
origin_step send(std::string bytes) { return {origin_step::kind::send, std::move(bytes), 0, {}}; }
origin_step pause(std::chrono::milliseconds delay) {
  return {origin_step::kind::pause, {}, 0, delay};
}
origin_step close() { return {origin_step::kind::close, {}, 0, {}}; }
}  // namespace origin

scripted_origin::scripted_origin(std::vector<origin_script> scripts, const std::string& address)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), 0)),
      scripts_(std::move(scripts)) {
  // Binding to port 0 lets the system pick a free port, which is read back from the bound endpoint
  // before any test can connect.
  port_ = acceptor_.local_endpoint().port();
  accept_next();
  thread_ = std::thread([this] { io_.run(); });
}

scripted_origin::~scripted_origin() {
  io_.stop();
  thread_.join();
}

void scripted_origin::accept_next() {
  auto socket = std::make_shared<tcp::socket>(io_);
  acceptor_.async_accept(*socket, [this, socket](const boost::system::error_code& error) {
    if (error) return;
    std::size_t index = 0;
    {
      // The record is added before play starts, so take and the accessors can index records_ for
      // this connection from its first step.
      std::lock_guard<std::mutex> guard(mutex_);
      index = records_.size();
      records_.emplace_back();
    }
    play(socket, index);
    // Re-arming only after a successful accept means an accept error ends the loop for good, since
    // the error path returns before this call.
    accept_next();
  });
}

void scripted_origin::play(std::shared_ptr<tcp::socket> socket, std::size_t index) {
  // A connection past the last script gets an empty script, so its loop does nothing and it is
  // shut down, closed and marked finished at once.
  const origin_script script = index < scripts_.size() ? scripts_[index] : origin_script{};
  auto run = [this, socket, index, script]() -> asio::awaitable<void> {
    std::string buffer;  // bytes read but not yet consumed by a step
    const auto take = [&](std::size_t count) {
      std::lock_guard<std::mutex> guard(mutex_);
      records_[index].received.append(buffer, 0, count);
      std::string taken = buffer.substr(0, count);
      buffer.erase(0, count);
      return taken;
    };
    const auto mark_peer_closed = [&] {
      std::lock_guard<std::mutex> guard(mutex_);
      records_[index].peer_closed = true;
    };
    const auto use = asio::as_tuple(asio::use_awaitable);
    bool alive = true;
    for (const auto& step : script) {
      if (!alive) break;
      switch (step.what) {
        case origin_step::kind::read_head: {
          // read_until may read past the blank line, but size counts only up to and including it:
          // for "GET / HTTP/1.1\r\n\r\nab" the head taken is the first 18 bytes and "ab" stays
          // buffered for a later read_bytes.
          auto [error, size] = co_await asio::async_read_until(*socket, asio::dynamic_buffer(buffer),
                                                               "\r\n\r\n", use);
          if (error) {
            mark_peer_closed();
            alive = false;
            break;
          }
          std::string head = take(size);
          std::lock_guard<std::mutex> guard(mutex_);
          heads_.push_back(std::move(head));
          break;
        }
        case origin_step::kind::read_bytes: {
          // Bytes left from an earlier read count toward step.count, so only the shortfall is
          // read: with 3 buffered and a count of 5, exactly 2 more are read.
          if (buffer.size() < step.count) {
            auto [error, size] = co_await asio::async_read(
                *socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(step.count - buffer.size()),
                use);
            (void)size;
            if (error) {
              // On a short read the bytes that did arrive are still recorded before the connection
              // is marked as closed by its peer.
              take(buffer.size());
              mark_peer_closed();
              alive = false;
              break;
            }
          }
          take(step.count);
          break;
        }
        case origin_step::kind::read_until_eof: {
          // transfer_all ends only on an error, normally end of file, so the error is expected and
          // whatever arrived is recorded either way.
          auto [error, size] = co_await asio::async_read(*socket, asio::dynamic_buffer(buffer),
                                                         asio::transfer_all(), use);
          (void)error;
          (void)size;
          take(buffer.size());
          mark_peer_closed();
          alive = false;
          break;
        }
        case origin_step::kind::send: {
          auto [error, size] = co_await asio::async_write(*socket, asio::buffer(step.bytes), use);
          (void)size;
          if (error) alive = false;
          break;
        }
        case origin_step::kind::pause: {
          asio::steady_timer timer(socket->get_executor(), step.delay);
          co_await timer.async_wait(use);
          break;
        }
        case origin_step::kind::close:
          alive = false;
          break;
      }
    }
    boost::system::error_code ignored;
    // Every way out of the loop, a close step included, ends here, so the peer sees the connection
    // end; errors are ignored.
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    std::lock_guard<std::mutex> guard(mutex_);
    records_[index].finished = true;
  };
  asio::co_spawn(io_, std::move(run), asio::detached);
}

std::vector<std::string> scripted_origin::request_heads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return heads_;
}

std::string scripted_origin::received(std::size_t index) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return index < records_.size() ? records_[index].received : std::string();
}

int scripted_origin::connections_accepted() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(records_.size());
}

bool scripted_origin::saw_peer_close(std::size_t index) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return index < records_.size() && records_[index].peer_closed;
}

bool scripted_origin::finished(std::size_t index) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return index < records_.size() && records_[index].finished;
}

bool scripted_origin::wait_until(const std::function<bool()>& condition,
                                 std::chrono::milliseconds limit) const {
  // The condition is checked every 5 ms until the deadline and once more after it, so a condition
  // that turns true right at the limit still counts.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}
