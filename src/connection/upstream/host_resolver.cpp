#include "connection/upstream/host_resolver.hpp"

#include <boost/asio/bind_executor.hpp>

void system_resolver::resolve(const std::string& host, const std::string& port,
                              const boost::asio::any_io_executor& executor, handler done) {
  using boost::asio::ip::tcp;
  resolver_.async_resolve(
      host, port, tcp::resolver::address_configured,
      boost::asio::bind_executor(
          executor, [done = std::move(done)](const boost::system::error_code& error,
                                             const tcp::resolver::results_type& results) {
            endpoints found;
            for (const auto& entry : results) found.push_back(entry.endpoint());
            if (!error && found.empty()) {
              done(boost::asio::error::host_not_found, {});
              return;
            }
            done(error, std::move(found));
          }));
}
