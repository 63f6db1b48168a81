/*
 * Drives one browser page over the DevTools WebSocket protocol through blocking calls built on
 * asynchronous Boost.Beast operations. The constructor finds the page's WebSocket path through the
 * HTTP /json/list endpoint, connects and handshakes. call() then writes one numbered command and
 * reads messages until the answer with that number arrives. evaluate, wait_until, open and html
 * all go through call(), and connection::run bounds each asynchronous step. A failure clears
 * connection_, after which every call returns empty.
 */
#include "support/devtools_page.hpp"

#include <fstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/test_client.hpp"

namespace {

namespace beast = boost::beast;
namespace json = boost::json;
using namespace std::chrono_literals;

// The time one asynchronous step (handshake, write or read) may take before it is cancelled.
constexpr auto step_limit = 20s;

/// The WebSocket path of the browser's first page, from its /json/list.
std::string first_page_path(unsigned short port) {
  test_client client(port);
  // Connection: close lets read_until_eof collect the whole answer without parsing its length.
  if (!client.send("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
    return "";
  }
  const std::string answer = client.read_until_eof();
  const auto body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return "";
  boost::system::error_code error;
  // Everything after the blank line that ends the headers is the JSON list of targets. A parse
  // failure or a non-array answer yields an empty path, which the constructor retries.
  const json::value targets = json::parse(answer.substr(body + 4), error);
  if (error || !targets.is_array()) return "";
  for (const auto& target : targets.as_array()) {
    if (!target.is_object() || target.at("type") != "page") continue;
    const std::string url(target.at("webSocketDebuggerUrl").as_string());
    const auto path = url.find('/', url.find("//") + 2);
    return path == std::string::npos ? "" : url.substr(path);
  }
  return "";
}

}  // namespace

struct devtools_page::connection {
  boost::asio::io_context io;
  beast::websocket::stream<beast::tcp_stream> socket{io};

  /// Runs the pending operation until it completes or `limit` passes.
  bool run(bool& done) {
    // restart is needed because an earlier run leaves the context stopped. If the step is not done
    // in time, cancelling the socket makes the pending handler complete with an error, and run()
    // drains it. This way no handler fires later against the caller's stack variables, which it
    // captured by reference.
    io.restart();
    io.run_for(step_limit);
    if (done) return true;
    beast::get_lowest_layer(socket).cancel();
    io.restart();
    io.run();
    return false;
  }
};

devtools_page::devtools_page(unsigned short port) : connection_(std::make_unique<connection>()) {
  std::string path;
  // Makes up to 100 tries 100 ms apart, because right after start the browser may not list a page
  // yet.
  for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
    path = first_page_path(port);
    if (path.empty()) std::this_thread::sleep_for(100ms);
  }
  if (path.empty()) {
    connection_.reset();
    return;
  }
  boost::system::error_code error;
  // The TCP connect is synchronous; only the WebSocket handshake goes through run().
  beast::get_lowest_layer(connection_->socket)
      .socket()
      .connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  bool done = false;
  if (!error) {
    connection_->socket.async_handshake("127.0.0.1:" + std::to_string(port), path,
                                        [&](boost::system::error_code e) {
                                          error = e;
                                          done = true;
                                        });
  }
  // error is checked before run for a connect failure and after it for a handshake failure. Any
  // failure, a timeout included, resets connection_, so connected() is false and call() returns
  // null.
  if (error || !connection_->run(done) || error) connection_.reset();
}

devtools_page::~devtools_page() {
  if (!connection_) return;
  boost::system::error_code ignored;
  beast::get_lowest_layer(connection_->socket).socket().close(ignored);
}

bool devtools_page::connected() const { return connection_ != nullptr; }

json::value devtools_page::call(const std::string& method, json::object params) {
  if (!connection_) return nullptr;
  // Each command gets a fresh id, so its answer can be told apart from late answers to earlier,
  // timed-out commands.
  const std::int64_t id = next_id_++;
  const std::string command =
      json::serialize(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}});
  bool done = false;
  boost::system::error_code error;
  connection_->socket.async_write(boost::asio::buffer(command),
                                  [&](boost::system::error_code e, std::size_t) {
                                    error = e;
                                    done = true;
                                  });
  if (!connection_->run(done) || error) return nullptr;
  // Events come in between; the answer is the message with this id.
  for (int messages = 0; messages < 10000; ++messages) {
    // A fresh buffer per message, so each parse sees exactly one WebSocket message.
    beast::flat_buffer buffer;
    done = false;
    connection_->socket.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
      error = e;
      done = true;
    });
    if (!connection_->run(done) || error) return nullptr;
    boost::system::error_code parse_error;
    const json::value message = json::parse(beast::buffers_to_string(buffer.data()), parse_error);
    if (parse_error || !message.is_object()) continue;
    const auto* found = message.as_object().if_contains("id");
    // Skips messages that are not objects, events without an id, and answers to other ids; after
    // 10000 messages it gives up with null.
    if (found == nullptr || !found->is_int64() || found->as_int64() != id) continue;
    const auto* result = message.as_object().if_contains("result");
    // An answer without "result", such as an error answer, gives null.
    return result == nullptr ? json::value(nullptr) : *result;
  }
  return nullptr;
}

std::string devtools_page::evaluate(const std::string& expression) {
  const json::value result =
      call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (!result.is_object()) return "";
  const auto* remote = result.as_object().if_contains("result");
  if (remote == nullptr || !remote->is_object()) return "";
  const auto* value = remote->as_object().if_contains("value");
  return value == nullptr ? "" : json::serialize(*value);
}

bool devtools_page::wait_until(const std::string& expression, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The expression is coerced with !! and only counts once the document has loaded. A failed
    // evaluate returns "" and is simply polled again every 100 ms.
    if (evaluate("document.readyState === 'complete' && !!(" + expression + ")") == "true") {
      return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

bool devtools_page::open(const std::string& url) {
  const json::value result = call("Page.navigate", {{"url", url}});
  if (!result.is_object()) return false;
  // Navigation counts as finished when location.href equals url exactly; json::serialize turns url
  // into a quoted literal the page can evaluate.
  return wait_until("location.href === " + json::serialize(json::value(url)));
}

std::string devtools_page::html() {
  const std::string text = evaluate("document.documentElement.outerHTML");
  boost::system::error_code error;
  // evaluate returns the markup as a JSON string; parsing it removes the quotes and escapes.
  const json::value value = json::parse(text, error);
  return !error && value.is_string() ? std::string(value.as_string()) : std::string();
}

unsigned short devtools_port(const std::string& profile, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(profile + "/DevToolsActivePort");
    unsigned port = 0;
    // The first token of the file is the port; 0 and values above 65535 are rejected. A missing or
    // half-written file is retried every 100 ms until the deadline.
    if (in >> port && port > 0 && port < 65536) return static_cast<unsigned short>(port);
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}
