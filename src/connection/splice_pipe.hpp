#pragma once
// Zero-copy relay between two sockets through a kernel pipe (Linux splice). Bulk bodies
// and tunnels move here without passing through the process's buffers, so a large
// transfer costs a few system calls per pipe-full instead of two per 8 KiB.

#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

/// A non-blocking pipe pair that carries bytes from one socket to another. Only one
/// `async_splice` may be pending on a pipe at a time; its waits run on the sockets'
/// executor (the session's strand). Both ends are closed in the destructor.
class splice_pipe {
 public:
  /// Completion of one step: the error (end of file when the sender closed), the bytes
  /// that reached the receiving socket, and whether the error came from writing to it
  /// (false: from reading the sender, or none).
  using handler_type =
      std::function<void(const boost::system::error_code& error, std::size_t bytes, bool while_writing)>;

  /// Makes a pipe, or returns null when none can be made (descriptors exhausted, or a
  /// platform without splice); the caller then relays through its buffers.
  /// `on_progress` runs whenever a step has written some bytes and must wait for the
  /// receiver to take more, so a slow receiver still counts as activity.
  static std::unique_ptr<splice_pipe> make(std::function<void()> on_progress);

  ~splice_pipe();
  splice_pipe(const splice_pipe&) = delete;
  splice_pipe& operator=(const splice_pipe&) = delete;

  /// Moves up to `max_bytes` (at least 1) that `from` has ready into the pipe, waiting
  /// until it has some, then drains the pipe completely into `to`; completes once,
  /// through a post to `from`'s executor, with the bytes moved. The pipe is empty again
  /// after every successful step. Both sockets must outlive the step: the caller's
  /// handler holds their owner.
  void async_splice(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
                    std::size_t max_bytes, handler_type handler);

  /// Bytes the pipe holds at most (its kernel buffer size).
  std::size_t capacity() const { return capacity_; }

 private:
  splice_pipe(int read_end, int write_end, std::size_t capacity, std::function<void()> on_progress);

  void fill(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
            std::size_t max_bytes, handler_type handler);
  void drain(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
             std::size_t moved, handler_type handler);
  static void complete(boost::asio::ip::tcp::socket& from, handler_type handler,
                       const boost::system::error_code& error, std::size_t bytes, bool while_writing);

  /// Pipe descriptors.
  int read_end_;
  int write_end_;
  std::size_t capacity_;
  /// Bytes in the pipe not yet written to the receiver.
  std::size_t in_pipe_ = 0;
  std::function<void()> on_progress_;
};
