#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

/// A parent proxy on 127.0.0.1 at an ephemeral port, with its own thread. A request
/// without the Proxy-Authorization `authorization` (when one is asked for) gets a 407
/// and the connection closes. Otherwise a CONNECT host:port gets "HTTP/1.1 200
/// Connection established" (followed, in the same write, by `after_reply`) and an
/// absolute-form request is passed on as it came; either way to 127.0.0.1 at the
/// target's port, and from then on bytes are relayed both ways until a side closes.
/// Records every head it reads.
class test_parent_proxy {
 public:
  explicit test_parent_proxy(std::string authorization = "", std::string after_reply = "");
  ~test_parent_proxy();

  test_parent_proxy(const test_parent_proxy&) = delete;
  test_parent_proxy& operator=(const test_parent_proxy&) = delete;

  unsigned short port() const { return port_; }
  /// The upstream_proxy setting that names it, with `credentials` ("user:password@",
  /// percent-encoded) in front of the address when given.
  std::string setting(const std::string& credentials = "") const;

  /// Every request head read so far, in order.
  std::vector<std::string> request_heads() const;
  /// How many connections were accepted.
  int connections_accepted() const;

 private:
  boost::asio::awaitable<void> accept_all();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket browser);

  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  const std::string authorization_;
  const std::string after_reply_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  int accepted_ = 0;
  std::thread thread_;
};
