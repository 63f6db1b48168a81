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
/// `async_splice` may be pending on a pipe at a time; its waits and its completion run
/// on the sockets' executor (the session's strand). Both ends close in the destructor.
class splice_pipe {
 public:
  /// Completion: the error (end of file when the sender closed), the bytes that reached
  /// the receiver, and whether the error came from writing to the receiver (false: from
  /// reading the sender, or no error).
  using handler_type =
      std::function<void(const boost::system::error_code& error, std::size_t bytes, bool while_writing)>;
  /// Told the bytes each time some have reached the receiver.
  using progress_type = std::function<void(std::size_t bytes)>;

  /// Makes a pipe, or returns null when none can be made (descriptors exhausted, or a
  /// platform without splice); the caller then relays through its buffers.
  static std::unique_ptr<splice_pipe> make();

  ~splice_pipe();
  splice_pipe(const splice_pipe&) = delete;
  splice_pipe& operator=(const splice_pipe&) = delete;

  /// Moves exactly `max_bytes` from `from` to `to` (or until `from` closes or fails),
  /// never reading a byte more, and completes once, through a post. The pipe is empty
  /// again whenever the step ends without an error. Both sockets must outlive the step:
  /// the caller's handler holds their owner.
  void async_splice(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
                    std::size_t max_bytes, progress_type progress, handler_type handler);

 private:
  /// One pending transfer.
  struct transfer {
    boost::asio::ip::tcp::socket* from;
    boost::asio::ip::tcp::socket* to;
    std::size_t remaining;
    std::size_t moved;
    progress_type progress;
    handler_type handler;
  };

  splice_pipe(int read_end, int write_end, std::size_t capacity);

  /// Fills and drains the pipe until the transfer is done or a socket must be waited for.
  void pump(transfer work);
  /// Pumps on once `socket` is `ready`; a failed wait completes the transfer (a failure
  /// `while_writing` when the wait was for the receiver).
  void pump_when(boost::asio::ip::tcp::socket& socket,
                 boost::asio::ip::tcp::socket::wait_type ready, transfer work, bool while_writing);
  static void complete(transfer work, const boost::system::error_code& error, bool while_writing);

  /// Pipe descriptors.
  int read_end_;
  int write_end_;
  std::size_t capacity_;
  /// Bytes in the pipe not yet written to the receiver.
  std::size_t in_pipe_ = 0;
};
