#include "support/proxy_under_test.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "server/server.hpp"

proxy_under_test::proxy_under_test(const settings& configuration, unsigned threads,
                                   std::optional<std::chrono::nanoseconds> inline_filter_slice,
                                   std::optional<session_timeouts> timeouts,
                                   std::shared_ptr<const tls::https_filtering_tools> https_filtering,
                                   const std::function<void(server&)>& prepare,
                                   std::unique_ptr<host_resolver> resolver)
    : server_(std::make_unique<server>(
          boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0), nullptr,
          std::move(resolver))) {
  server_->use_settings(configuration, std::move(https_filtering));
  // Overrides are applied after use_settings, and prepare runs last, so it can change anything set
  // before it.
  if (inline_filter_slice) server_->inline_filter_slice = *inline_filter_slice;
  if (timeouts) server_->timeouts = *timeouts;
  if (prepare) prepare(*server_);
  thread_ = std::thread([this, threads] { server_->run(threads); });
}

proxy_under_test::~proxy_under_test() {
  server_->stop();
  thread_.join();
  // The server is destroyed only after the thread running it has returned.
  server_.reset();
}

unsigned short proxy_under_test::port() const { return server_->local_port(); }

std::string proxy_under_test::url(unsigned short origin_port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(origin_port) + path;
}
