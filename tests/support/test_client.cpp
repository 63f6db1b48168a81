/*
 * Makes each blocking call start one asynchronous operation on the client's own io_context, then
 * lets run() spin the context up to the limit and cancel on overrun. Handlers report peer closure
 * through note_error, and bytes read past a head stay in buffer_ for the next read.
 */
#include "support/test_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

test_client::test_client(unsigned short port, milliseconds limit) {
  const tcp::endpoint proxy(asio::ip::make_address_v4("127.0.0.1"), port);
  // Only eof or reset from the connect is recorded; any other connect error is dropped here.
  socket_.async_connect(proxy, [this](const boost::system::error_code& error) { note_error(error); });
  run(limit);
}

void test_client::run(milliseconds limit) {
  timed_out_ = false;
  io_.restart();
  io_.run_for(limit);
  // stopped() means the context ran out of work, so the handler already fired; otherwise the limit
  // passed with the operation still pending.
  if (!io_.stopped()) {
    // Out of time: cancel, and let the cancelled handler run before returning.
    timed_out_ = true;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    // Running to completion after the cancel lets handlers that captured locals by reference
    // finish before those locals go away.
    io_.run();
  }
}

void test_client::note_error(const boost::system::error_code& error) {
  // peer_closed_ is never cleared, so once set it stays true for every later call.
  if (error == asio::error::eof || error == asio::error::connection_reset) peer_closed_ = true;
}

bool test_client::send(const std::string& bytes, milliseconds limit) {
  bool ok = false;
  asio::async_write(socket_, asio::buffer(bytes),
                    [&](const boost::system::error_code& error, std::size_t) {
                      ok = !error;
                      note_error(error);
                    });
  run(limit);
  return ok && !timed_out_;
}

std::string test_client::read_head(milliseconds limit) {
  std::size_t size = 0;
  asio::async_read_until(socket_, asio::dynamic_buffer(buffer_), "\r\n\r\n",
                         [&](const boost::system::error_code& error, std::size_t n) {
                           note_error(error);
                           if (!error) size = n;
                         });
  run(limit);
  // On error or timeout size stays 0, the head is "", and buffer_ is left as it was.
  std::string head = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return head;
}

std::string test_client::read_exactly(std::size_t count, milliseconds limit) {
  // Buffered bytes count toward `count`, so only the shortfall is read; e.g. 10 buffered and count
  // 25 reads 15 more.
  if (buffer_.size() < count) {
    asio::async_read(socket_, asio::dynamic_buffer(buffer_),
                     asio::transfer_exactly(count - buffer_.size()),
                     [&](const boost::system::error_code& error, std::size_t) { note_error(error); });
    run(limit);
  }
  const std::size_t taken = std::min(count, buffer_.size());
  std::string bytes = buffer_.substr(0, taken);
  buffer_.erase(0, taken);
  return bytes;
}

std::string test_client::read_until_eof(milliseconds limit) {
  asio::async_read(socket_, asio::dynamic_buffer(buffer_), asio::transfer_all(),
                   [&](const boost::system::error_code& error, std::size_t) { note_error(error); });
  run(limit);
  std::string bytes;
  bytes.swap(buffer_);
  return bytes;
}

bool test_client::closed_within(milliseconds limit) {
  read_until_eof(limit);
  // A timeout does not set peer_closed_, so this is false then unless an earlier call already saw
  // the close.
  return peer_closed_;
}

void test_client::shutdown_send() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}
