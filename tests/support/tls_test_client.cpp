/*
 * Drives a test client through a proxy's CONNECT tunnel on one io_context: the constructor
 * connects and reads the CONNECT reply, handshake layers TLS over the same socket, and every later
 * read or write goes through run, which uses TLS once tls_ exists and the plain socket before.
 * Reads share buffer_, so bytes past a head stay for the next call.
 */
#include "support/tls_test_client.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

template <class Operation>
void tls_test_client::run(Operation operation) {
  // The same operation on the plain socket or, once it is up, on TLS.
  if (tls_) {
    // Callers pass generic lambdas, so one operation compiles for both stream types.
    operation(*tls_);
  } else {
    operation(socket_);
  }
  io_.restart();
  io_.run_for(default_limit);
  if (!io_.stopped()) {
    boost::system::error_code ignored;
    // A timeout closes the socket rather than cancelling, so the connection is unusable
    // afterwards.
    socket_.close(ignored);  // out of time: whatever was pending ends now
    io_.restart();
    io_.run();
  }
}

tls_test_client::tls_test_client(unsigned short proxy_port, const std::string& target) {
  socket_.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), proxy_port),
                        [](const boost::system::error_code&) {});
  // The connect result is not checked; a failed connect shows as a failed send and an empty
  // connect_reply_.
  io_.run_for(default_limit);
  send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  connect_reply_ = read_head();
}

std::string tls_test_client::handshake(const std::string& ca_file, const std::string& host) {
  boost::system::error_code error;
  context_.load_verify_file(ca_file, error);
  if (error) return "cannot load " + ca_file + ": " + error.message();
  context_.set_verify_mode(asio::ssl::verify_peer);
  // ALPN wire format: each name preceded by its length byte, h2 offered before http/1.1.
  static const unsigned char offered[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(context_.native_handle(), offered, sizeof offered);
  tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, context_);
  tls_->set_verify_callback(asio::ssl::host_name_verification(host));
  // Preset so that a handshake whose handler never runs within the limit reads as a timeout.
  error = asio::error::timed_out;
  tls_->async_handshake(asio::ssl::stream_base::client,
                        [&](const boost::system::error_code& e) { error = e; });
  io_.restart();
  io_.run_for(default_limit);
  if (!error) return "";
  const std::string reason = error.message();
  // Dropping tls_ after a failure makes later calls use the plain socket again.
  tls_.reset();
  return reason.empty() ? "handshake failed" : reason;
}

std::string tls_test_client::agreed_protocol() const {
  if (!tls_) return "";
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(tls_->native_handle(), &name, &length);
  return std::string(reinterpret_cast<const char*>(name), length);
}

bool tls_test_client::send(const std::string& bytes) {
  bool ok = false;
  run([&](auto& stream) {
    asio::async_write(stream, asio::buffer(bytes),
                      [&](const boost::system::error_code& error, std::size_t) { ok = !error; });
  });
  return ok;
}

std::string tls_test_client::read_head() {
  std::size_t size = 0;
  run([&](auto& stream) {
    asio::async_read_until(stream, asio::dynamic_buffer(buffer_), "\r\n\r\n",
                           [&](const boost::system::error_code& error, std::size_t n) {
                             if (!error) size = n;
                           });
  });
  std::string head = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return head;
}

std::string tls_test_client::read_exactly(std::size_t count) {
  if (buffer_.size() < count) {
    run([&](auto& stream) {
      asio::async_read(stream, asio::dynamic_buffer(buffer_), asio::transfer_exactly(count - buffer_.size()),
                       [](const boost::system::error_code&, std::size_t) {});
    });
  }
  // substr clamps to what is buffered, so a short read returns fewer bytes.
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, bytes.size());
  return bytes;
}

std::string tls_test_client::read_response() {
  std::string head = read_head();
  std::string lower = head;
  // Lowercases a copy so the header matches in any case; the number is then read from the original
  // at the same offset.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("\r\ncontent-length:");
  // Without a Content-Length header no body is read.
  if (at == std::string::npos) return head;
  // 17 skips "\r\ncontent-length:", and stoul skips the spaces after it; e.g. "\r\nContent-Length:
  // 5" gives 5.
  const std::size_t length = std::stoul(head.substr(at + 17));
  return head + read_exactly(length);
}

std::string tls_test_client::read_until_eof() {
  run([&](auto& stream) {
    // Reads until an error such as end of stream; that error, kept in end_, tells how the peer
    // closed.
    asio::async_read(stream, asio::dynamic_buffer(buffer_),
                     [this](const boost::system::error_code& error, std::size_t) { end_ = error; });
  });
  std::string bytes;
  bytes.swap(buffer_);
  return bytes;
}

void tls_test_client::close_without_close_notify() {
  boost::system::error_code ignored;
  // Closing the TCP socket beneath the TLS stream sends no close_notify, so the peer sees a
  // truncated stream.
  socket_.close(ignored);
}
