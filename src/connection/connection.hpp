#pragma once
// Placeholder so the listener compiles until the real session lands; replace it freely.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>

class settings;
namespace cache {
class store;
}

class connection : public boost::enable_shared_from_this<connection> {
 public:
  connection(boost::asio::io_context& io, const ::settings&, boost::asio::ip::tcp::resolver&)
      : browser_socket(io) {}
  boost::asio::ip::tcp::socket browser_socket;
  cache::store* cache = nullptr;
  void start() {}
};
