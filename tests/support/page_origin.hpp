#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

/// A small keep-alive web server on 127.0.0.1 at an ephemeral port, for clients that
/// choose their own requests (a real browser). Serves fixed pages by path (the query is
/// ignored when matching); anything else is a 404. Records every request line.
class page_origin {
 public:
  struct page {
    std::string content_type;
    std::string body;
  };

  explicit page_origin(std::map<std::string, page> pages);
  ~page_origin();

  page_origin(const page_origin&) = delete;
  page_origin& operator=(const page_origin&) = delete;

  unsigned short port() const { return port_; }
  /// Adds or replaces the page served at `path` (pages may name the origin's own port).
  void add_page(const std::string& path, page served);
  std::vector<std::string> request_lines() const;

 private:
  class session;
  void accept_next();
  std::string respond(const std::string& head);

  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::map<std::string, page> pages_;
  mutable std::mutex mutex_;
  std::vector<std::string> request_lines_;
  std::thread thread_;
};
