#pragma once
// Shared pieces of the session tests: the proxy under test, a log capture, and the
// request texts the tests send.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/xpressive/xpressive_dynamic.hpp>
#include <gtest/gtest.h>

#include "config/settings.hpp"
#include "connection/connection.hpp"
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
  std::unique_ptr<test_client> browser() {
    ++connections_opened;
    return std::make_unique<test_client>(proxy->port());
  }

  /// Whether the session of every connection opened to the proxy has ended (bounded
  /// wait); once the proxy is stopped (`proxy_stopped`), also the session its listener
  /// held for the next browser. A session that outlives its connections fails this.
  bool every_session_ended(bool proxy_stopped = false) const {
    const std::uint64_t due = static_cast<std::uint64_t>(connections_opened) + (proxy_stopped ? 1 : 0);
    for (int attempt = 0; attempt < 500 && ended_since_start() < due; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ended_since_start() == due;
  }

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
  /// Connections this test opened to the proxy; `browser` counts its own, a test adds
  /// those it opens otherwise.
  int connections_opened = 0;

 private:
  std::uint64_t ended_since_start() const { return connection::ended_sessions() - ended_before; }
  /// Sessions ended in the process before this test (each test starts one proxy).
  const std::uint64_t ended_before = connection::ended_sessions();
};

/// A small complete response that allows keep-alive.
inline std::string ok_response(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
