#pragma once
// Shared pieces of the session tests: the proxy under test, a log capture, and the
// request texts the tests send.

#include <memory>
#include <string>

#include <boost/xpressive/xpressive_dynamic.hpp>
#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "support/log_capture.hpp"
#include "support/proxy_under_test.hpp"
#include "support/scripted_origin.hpp"
#include "support/test_client.hpp"

class session_test : public ::testing::Test {
 protected:
  void start_proxy(const settings& configuration = settings()) {
    proxy = std::make_unique<proxy_under_test>(configuration);
  }

  /// A browser connected to the proxy.
  std::unique_ptr<test_client> browser() { return std::make_unique<test_client>(proxy->port()); }

  /// A GET in absolute form for `path` on the origin, with a Host header.
  static std::string get(unsigned short origin_port, const std::string& path,
                         const std::string& more_headers = "", const std::string& version = "HTTP/1.1") {
    return "GET " + proxy_under_test::url(origin_port, path) + " " + version +
           "\r\nHost: 127.0.0.1\r\n" + more_headers + "\r\n";
  }

  /// Whether some log message matches `pattern` entirely, within a bounded wait.
  bool logged(const std::string& pattern) const {
    const auto wanted = boost::xpressive::sregex::compile(pattern);
    for (int attempt = 0; attempt < 500; ++attempt) {
      for (const auto& message : logs.messages()) {
        if (boost::xpressive::regex_match(message, wanted)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  /// Regex-escapes `text`.
  static std::string literal(const std::string& text) {
    std::string escaped;
    for (char c : text) {
      if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) escaped += '\\';
      escaped += c;
    }
    return escaped;
  }

  log_capture logs;  // declared first: outlives the proxy's threads
  std::unique_ptr<proxy_under_test> proxy;
};

/// A small complete response that allows keep-alive.
inline std::string ok_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
