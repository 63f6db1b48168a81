/*
 * Runs a TLS server on its own thread: the constructor sets certificate, chain and ALPN callback,
 * binds, and starts accept_next, which queues one accept after another and passes each socket to
 * serve. serve spawns a coroutine per connection that handshakes, records SNI, answers each
 * request head with the fixed response, and applies the ending; after a 101 it echoes. Counters
 * and lists are shared with the test thread under mutex_, and the wait helpers poll them.
 */
#include "support/tls_origin.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "connection/tls/tls_policy.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

tls_origin::tls_origin(const test_identity& identity, std::string response,
                       const std::vector<const test_identity*>& chain, ending after_response,
                       const char* address)
    : context_(asio::ssl::context::tls_server),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address(address), 0)),
      response_(std::move(response)),
      after_response_(after_response) {
  SSL_CTX* native = context_.native_handle();
  tls::apply_common_policy(native);
  SSL_CTX_use_certificate(native, identity.certificate.get());
  SSL_CTX_use_PrivateKey(native, identity.key.get());
  // add1 takes its own reference, so the identity keeps ownership of its certificate.
  for (const test_identity* link : chain) SSL_CTX_add1_chain_cert(native, link->certificate.get());
  // this is passed as the callback argument so the static select_protocol can record offers on
  // this origin.
  SSL_CTX_set_alpn_select_cb(native, select_protocol, this);
  port_ = acceptor_.local_endpoint().port();
  accept_next();
  // The thread starts after the first accept is queued, so run() has work and does not return at
  // once.
  thread_ = std::thread([this] { io_.run(); });
}

void tls_origin::ask_for_client_certificates(bool required, bool tls12_only) {
  SSL_CTX* native = context_.native_handle();
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER | (required ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                     [](int, X509_STORE_CTX*) { return 1; });
  if (tls12_only) keep_to_tls12();
}

void tls_origin::keep_to_tls12() {
  SSL_CTX_set_max_proto_version(context_.native_handle(), TLS1_2_VERSION);
}

tls_origin::~tls_origin() {
  io_.stop();
  thread_.join();
}

int tls_origin::select_protocol(SSL* ssl, const unsigned char** out, unsigned char* out_length,
                                const unsigned char* offered, unsigned int offered_length,
                                void* self) {
  auto& origin = *static_cast<tls_origin*>(self);
  std::vector<std::string> protocols;
  // Walks the ALPN list of length-prefixed names; e.g. bytes 2,'h','2',8,"http/1.1" give
  // {"h2","http/1.1"}, and a length running past the end is clipped to what remains.
  for (unsigned int at = 0; at < offered_length;) {
    const unsigned int length = offered[at];
    protocols.emplace_back(reinterpret_cast<const char*>(offered + at + 1),
                           std::min(length, offered_length - at - 1));
    at += length + 1;
  }
  {
    std::lock_guard<std::mutex> guard(origin.mutex_);
    // Each handshake overwrites the record, so it shows only the latest client's offer.
    origin.offered_ = protocols;
  }
  // The choice itself is left to tls::select_http11_alpn; this callback only observes.
  return tls::select_http11_alpn(ssl, out, out_length, offered, offered_length, nullptr);
}

void tls_origin::accept_next() {
  auto socket = std::make_shared<tcp::socket>(io_);
  // The shared socket lives in the handler until it runs; each handler queues the next accept, and
  // an accept error ends the chain.
  acceptor_.async_accept(*socket, [this, socket](const boost::system::error_code& error) {
    if (error) return;
    serve(socket);
    accept_next();
  });
}

void tls_origin::serve(std::shared_ptr<tcp::socket> socket) {
  auto run = [this, socket]() -> asio::awaitable<void> {
    const auto use = asio::as_tuple(asio::use_awaitable);
    asio::ssl::stream<tcp::socket&> stream(*socket, context_);
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, use);
    if (handshake_error) co_return;
    {
      const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
      std::lock_guard<std::mutex> guard(mutex_);
      ++handshakes_;
      // A missing SNI is stored as "", so server_names lines up one to one with handshakes_.
      server_names_.push_back(name ? name : "");
    }
    std::string buffer;
    for (;;) {
      auto [read_error, size] =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", use);
      // Any read failure, clean close or error, counts as a client gone, even after earlier
      // requests on the same connection.
      if (read_error) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++clients_gone_;
        co_return;
      }
      {
        std::lock_guard<std::mutex> guard(mutex_);
        heads_.push_back(buffer.substr(0, size));
      }
      // Erasing only the head keeps pipelined bytes for the next round.
      buffer.erase(0, size);
      auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(response_), use);
      if (write_error) co_return;
      if (after_response_ == ending::close_notify) {
        // Sends close_notify, then waits for the client's or its close.
        co_await stream.async_shutdown(use);
      }
      // close_notify and cut both close the socket after one response; only keep_open loops.
      if (after_response_ != ending::keep_open) {
        boost::system::error_code ignored;
        socket->close(ignored);
        co_return;
      }
      // The response is fixed, so a 101 reply switches to echo mode right after the first request.
      if (response_.compare(0, 12, "HTTP/1.1 101") == 0) break;
    }
    // A switched protocol: every byte that follows comes back as it is.
    char echo[4096];
    for (;;) {
      auto [read_error, size] = co_await stream.async_read_some(asio::buffer(echo), use);
      if (read_error) co_return;
      auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(echo, size), use);
      if (write_error) co_return;
    }
  };
  asio::co_spawn(io_, run, asio::detached);
}

int tls_origin::handshakes_completed() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return handshakes_;
}

namespace {

/// Polls `current` until it reaches `count` or `limit` has passed.
template <class Count>
bool wait_for_count(Count current, int count, std::chrono::milliseconds limit) {
  // Polls every 2 ms against a steady-clock deadline and checks once more after it, so a count
  // reached at the deadline still counts.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (current() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return current() >= count;
}

}  // namespace

bool tls_origin::wait_for_handshakes(int count, std::chrono::milliseconds limit) const {
  return wait_for_count([this] { return handshakes_completed(); }, count, limit);
}

int tls_origin::clients_gone() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return clients_gone_;
}

bool tls_origin::wait_for_clients_gone(int count, std::chrono::milliseconds limit) const {
  return wait_for_count([this] { return clients_gone(); }, count, limit);
}

std::vector<std::string> tls_origin::request_heads() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return heads_;
}

std::vector<std::string> tls_origin::server_names() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return server_names_;
}

std::vector<std::string> tls_origin::offered_protocols() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return offered_;
}
