#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "config/settings.hpp"
#include "connection/session_timeouts.hpp"
#include "connection/upstream/host_resolver.hpp"

class server;
namespace tls {
struct https_filtering_tools;
}

/// The real listener on 127.0.0.1 at an ephemeral port, running on a background thread
/// with two workers; stopped and joined on destruction.
class proxy_under_test {
 public:
  /// `inline_filter_slice` and `timeouts`, when given, replace the server's own;
  /// `https_filtering` inspects tunnels with those tools; `prepare`, when given, sets
  /// anything else on the server before it runs; `resolver` answers for the system's.
  explicit proxy_under_test(
      const settings& configuration = settings(), unsigned threads = 2,
      std::optional<std::chrono::nanoseconds> inline_filter_slice = std::nullopt,
      std::optional<session_timeouts> timeouts = std::nullopt,
      std::shared_ptr<const tls::https_filtering_tools> https_filtering = nullptr,
      const std::function<void(server&)>& prepare = {},
      std::unique_ptr<host_resolver> resolver = nullptr);
  ~proxy_under_test();

  proxy_under_test(const proxy_under_test&) = delete;
  proxy_under_test& operator=(const proxy_under_test&) = delete;

  unsigned short port() const;

  /// The absolute target of `path` on an origin at 127.0.0.1:`origin_port`.
  static std::string url(unsigned short origin_port, const std::string& path);

 private:
  std::unique_ptr<server> server_;
  std::thread thread_;
};
