#pragma once
// Where a session learns a host's addresses. The listener's looks them up through the
// system; a test's answers from a table, so no test ever asks a name server.
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

class host_resolver {
 public:
  using endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
  /// Called once, on the executor given to `resolve`: an error, or at least one address.
  using handler = std::function<void(const boost::system::error_code&, endpoints)>;

  virtual ~host_resolver() = default;
  /// Looks up `host` (a name: addresses never come here) for `port`, both families.
  virtual void resolve(const std::string& host, const std::string& port,
                       const boost::asio::any_io_executor& executor, handler done) = 0;
};

/// The system's resolver (getaddrinfo on a thread of Asio's own), IPv4 and IPv6 alike,
/// each family asked for only when the machine has an address of it.
class system_resolver : public host_resolver {
 public:
  explicit system_resolver(boost::asio::io_context& io_context) : resolver_(io_context) {}
  void resolve(const std::string& host, const std::string& port,
               const boost::asio::any_io_executor& executor, handler done) override;

 private:
  boost::asio::ip::tcp::resolver resolver_;
};
