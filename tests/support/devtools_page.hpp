#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/json.hpp>

/// The page of a browser started with --remote-debugging-port, driven over its DevTools
/// protocol as a person would use it: open an address, click, read what is shown. Every
/// wait has a deadline; a failed step returns empty.
class devtools_page {
 public:
  /// Connects to the first page of the browser whose DevTools listen on 127.0.0.1:`port`.
  explicit devtools_page(unsigned short port);
  ~devtools_page();
  devtools_page(const devtools_page&) = delete;
  devtools_page& operator=(const devtools_page&) = delete;

  bool connected() const;

  /// Opens `url` and waits until it has loaded.
  bool open(const std::string& url);
  /// The value of `expression` evaluated in the page, as JSON text ("" on failure).
  std::string evaluate(const std::string& expression);
  /// Waits, polling, until `expression` is true in a loaded page.
  bool wait_until(const std::string& expression,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
  /// The document as the browser holds it now.
  std::string html();

 private:
  /// Sends one command and returns its "result"; null on failure or timeout.
  boost::json::value call(const std::string& method, boost::json::object params);

  struct connection;
  std::unique_ptr<connection> connection_;
  std::int64_t next_id_ = 1;
};

/// The DevTools port of a browser started with --remote-debugging-port=0 and
/// --user-data-dir=`profile`, once it has written it there (0 when it does not within
/// `limit`).
unsigned short devtools_port(const std::string& profile,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
