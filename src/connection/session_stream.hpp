#pragma once
// One side of a session: a TCP socket, and TLS over it once the session terminates
// TLS on that side (an inspected CONNECT tunnel). Every read and write of the session
// goes through here, so the same steps serve a plain connection and a TLS one; only
// the socket-level work (connect, options, close, the kernel-pipe relay) takes the
// socket itself.

#include <memory>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

class session_stream {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using tls_stream = boost::asio::ssl::stream<socket_type&>;
  using executor_type = socket_type::executor_type;

  template <class Executor>
  explicit session_stream(const Executor& executor) : socket_(executor) {}

  // The TLS layer refers to the socket, so a stream stays where it was made and
  // changes hands through a pointer (a session hands it to its tunnel).
  session_stream(const session_stream&) = delete;
  session_stream& operator=(const session_stream&) = delete;

  /// The TCP connection underneath.
  socket_type& socket() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  /// Layers TLS over the socket from now on, with `context` (kept for as long as the
  /// TLS stream lives). The handshake is the caller's next step.
  tls_stream& start_tls(std::shared_ptr<boost::asio::ssl::context> context) {
    context_ = std::move(context);
    tls_ = std::make_unique<tls_stream>(socket_, *context_);
    return *tls_;
  }
  /// Back to plain TCP, for a new connection on the socket.
  void end_tls() {
    tls_.reset();
    context_.reset();
  }
  /// Ends the connection in an orderly way: the sending direction is shut down, then
  /// the socket closed, each ignoring errors (the connection is over either way).
  void close() {
    if (!socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.shutdown(socket_type::shutdown_send, ignored);
    socket_.close(ignored);
  }
  /// Ends the connection with a reset (RST) instead of an orderly end of stream (FIN).
  void reset() {
    if (!socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.set_option(socket_type::linger(true, 0), ignored);
    socket_.close(ignored);
  }
  /// True while TLS is layered over the socket.
  bool secured() const { return tls_ != nullptr; }
  /// The TLS stream; only while `secured()`.
  tls_stream& tls() { return *tls_; }

  template <class MutableBuffers, class Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    on_top([&](auto& stream) { stream.async_read_some(buffers, std::forward<Handler>(handler)); });
  }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    on_top([&](auto& stream) { stream.async_write_some(buffers, std::forward<Handler>(handler)); });
  }

 private:
  /// Runs `operation` on the TLS stream while there is one, else on the socket.
  template <class Operation>
  void on_top(Operation&& operation) {
    if (tls_) {
      operation(*tls_);
    } else {
      operation(socket_);
    }
  }

  socket_type socket_;
  std::shared_ptr<boost::asio::ssl::context> context_;
  std::unique_ptr<tls_stream> tls_;
};
