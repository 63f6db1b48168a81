#include "support/test_parent_proxy.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Completion token that returns errors as tuple elements instead of throwing inside the
// coroutines.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

/// Copies `from` to `to` until `from` ends, then ends `to`'s sending side.
asio::awaitable<void> pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  char data[16384];
  for (;;) {
    auto [read_error, n] = co_await from->async_read_some(asio::buffer(data), no_throw);
    if (read_error) break;
    auto [write_error, written] = co_await asio::async_write(*to, asio::buffer(data, n), no_throw);
    if (write_error) break;
  }
  boost::system::error_code ignored;
  // Half-closing passes the end of stream on while the opposite direction keeps flowing.
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

/// The port a CONNECT target ("host:port") or an absolute target
/// ("http://host[:port]/path") names; 0 when there is none.
unsigned short target_port(const std::string& method, const std::string& target) {
  std::string authority = target;
  if (method != "CONNECT") {
    if (authority.rfind("http://", 0) != 0) return 0;
    authority = authority.substr(7, authority.find('/', 7) - 7);
  }
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos || authority.back() == ']') return method == "CONNECT" ? 0 : 80;
  return static_cast<unsigned short>(std::stoi(authority.substr(colon + 1)));
}

}  // namespace

test_parent_proxy::test_parent_proxy(std::string authorization, std::string after_reply)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      authorization_(std::move(authorization)),
      after_reply_(std::move(after_reply)) {
  // Binding to port 0 lets the system choose; the chosen port is read back here.
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_all(), asio::detached);
  // A single thread runs the context, so the coroutines never run in parallel with each other.
  thread_ = std::thread([this] { io_.run(); });
}

test_parent_proxy::~test_parent_proxy() {
  // stop() abandons pending coroutines, and join waits for run() to return before members are
  // destroyed.
  io_.stop();
  thread_.join();
}

std::string test_parent_proxy::setting(const std::string& credentials) const {
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> test_parent_proxy::request_heads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return heads_;
}

int test_parent_proxy::connections_accepted() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return accepted_;
}

asio::awaitable<void> test_parent_proxy::accept_all() {
  for (;;) {
    auto [error, socket] = co_await acceptor_.async_accept(no_throw);
    // An accept error, such as after stop, ends the loop for good.
    if (error) co_return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++accepted_;
    }
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> test_parent_proxy::serve(tcp::socket browser_socket) {
  // Shared ownership keeps the socket alive for the detached reverse pump after serve itself
  // returns.
  auto browser = std::make_shared<tcp::socket>(std::move(browser_socket));
  std::string buffer;
  auto [read_error, head_size] =
      co_await asio::async_read_until(*browser, asio::dynamic_buffer(buffer), "\r\n\r\n", no_throw);
  if (read_error) co_return;
  // buffer may hold bytes past the head from the same read; they are kept for forwarding.
  const std::string head = buffer.substr(0, head_size);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    heads_.push_back(head);
  }
  // The header must match exactly, with this name spelling and one space after the colon.
  if (!authorization_.empty() &&
      head.find("\r\nProxy-Authorization: " + authorization_ + "\r\n") == std::string::npos) {
    const std::string refusal =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"t\"\r\n"
        "Content-Length: 0\r\nConnection: close\r\n\r\n";
    co_await asio::async_write(*browser, asio::buffer(refusal), no_throw);
    co_return;
  }
  const std::string method = head.substr(0, head.find(' '));
  const std::size_t target_start = method.size() + 1;
  const std::string target =
      head.substr(target_start, head.find(' ', target_start) - target_start);
  const unsigned short port = target_port(method, target);
  auto origin = std::make_shared<tcp::socket>(io_);
  auto [connect_error] = co_await origin->async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), no_throw);
  // The connect is tried even for port 0; either failure gets a 502 on the browser connection.
  if (port == 0 || connect_error) {
    const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    co_await asio::async_write(*browser, asio::buffer(refusal), no_throw);
    co_return;
  }
  if (method == "CONNECT") {
    const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n" + after_reply_;
    auto [reply_error, written] = co_await asio::async_write(*browser, asio::buffer(reply), no_throw);
    if (reply_error) co_return;
    // For CONNECT the head is consumed and only later bytes reach the origin; an absolute-form
    // request goes on whole, head included.
    buffer.erase(0, head_size);
  }
  auto [forward_error, forwarded] = co_await asio::async_write(*origin, asio::buffer(buffer), no_throw);
  if (forward_error) co_return;
  // One direction runs detached while this coroutine pumps the other, so serve's frame ends only
  // when the browser side ends.
  asio::co_spawn(io_, pump(origin, browser), asio::detached);
  co_await pump(browser, origin);
}
