#include "connection/splice_pipe.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#if defined(__linux__)
#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

#if defined(__linux__)
/// Asked for; the kernel may refuse it (per-user pipe quota), then the default stays.
constexpr int wanted_pipe_size = 256 * 1024;
constexpr unsigned int splice_flags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

/// Writing into a socket whose peer has gone raises SIGPIPE: splice, unlike send, has no
/// flag against it. The signal is held back on this thread for the call, and one it
/// raised is taken off again, so the process never sees it and gets EPIPE instead.
class sigpipe_held_back {
 public:
  sigpipe_held_back() {
    sigemptyset(&sigpipe_only);
    sigaddset(&sigpipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_only, &previous);
    was_blocked = sigismember(&previous, SIGPIPE) == 1;
  }
  ~sigpipe_held_back() {
    if (raised && !was_blocked) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&sigpipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
      }
    }
    if (!was_blocked) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  sigpipe_held_back(const sigpipe_held_back&) = delete;
  sigpipe_held_back& operator=(const sigpipe_held_back&) = delete;

  /// Marks that the call failed with EPIPE, so a SIGPIPE may be pending.
  void note_raised() { raised = true; }

 private:
  sigset_t sigpipe_only;
  sigset_t previous;
  bool was_blocked = false;
  bool raised = false;
};

/// splice() only honours non-blocking mode on a socket through its own file flag.
void make_non_blocking(tcp::socket& socket) {
  if (socket.native_non_blocking()) return;
  boost::system::error_code ignored;  // a failure shows up as a blocking-free error later
  socket.native_non_blocking(true, ignored);
}

boost::system::error_code last_error() {
  return boost::system::error_code(errno, boost::system::system_category());
}
#endif

}  // namespace

splice_pipe::splice_pipe(int read_end, int write_end, std::size_t capacity,
                         std::function<void()> on_progress)
    : read_end_(read_end),
      write_end_(write_end),
      capacity_(capacity),
      on_progress_(std::move(on_progress)) {}

splice_pipe::~splice_pipe() {
#if defined(__linux__)
  ::close(read_end_);
  ::close(write_end_);
#endif
}

std::unique_ptr<splice_pipe> splice_pipe::make(std::function<void()> on_progress) {
#if defined(__linux__)
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  ::fcntl(ends[1], F_SETPIPE_SZ, wanted_pipe_size);  // refused: the default size stays
  const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
  const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : 4096;
  return std::unique_ptr<splice_pipe>(
      new splice_pipe(ends[0], ends[1], capacity, std::move(on_progress)));
#else
  (void)on_progress;
  return nullptr;
#endif
}

void splice_pipe::async_splice(tcp::socket& from, tcp::socket& to, std::size_t max_bytes,
                               handler_type handler) {
#if defined(__linux__)
  make_non_blocking(from);
  make_non_blocking(to);
  fill(from, to, std::max<std::size_t>(max_bytes, 1), std::move(handler));
#else
  (void)to;
  (void)max_bytes;
  complete(from, std::move(handler), asio::error::operation_not_supported, 0, false);
#endif
}

void splice_pipe::fill(tcp::socket& from, tcp::socket& to, std::size_t max_bytes,
                       handler_type handler) {
#if defined(__linux__)
  for (;;) {
    // Never more than asked: the sender's connection may carry further messages.
    const ssize_t moved = ::splice(from.native_handle(), nullptr, write_end_, nullptr,
                                   std::min(max_bytes, capacity_), splice_flags);
    if (moved > 0) {
      in_pipe_ = static_cast<std::size_t>(moved);
      drain(from, to, in_pipe_, std::move(handler));
      return;
    }
    if (moved == 0) {
      complete(from, std::move(handler), asio::error::eof, 0, false);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      from.async_wait(tcp::socket::wait_read,
                      [this, &from, &to, max_bytes, handler = std::move(handler)](
                          const boost::system::error_code& error) mutable {
                        if (error) {
                          complete(from, std::move(handler), error, 0, false);
                          return;
                        }
                        fill(from, to, max_bytes, std::move(handler));
                      });
      return;
    }
    complete(from, std::move(handler), last_error(), 0, false);
    return;
  }
#else
  (void)to;
  (void)max_bytes;
  complete(from, std::move(handler), asio::error::operation_not_supported, 0, false);
#endif
}

void splice_pipe::drain(tcp::socket& from, tcp::socket& to, std::size_t moved,
                        handler_type handler) {
#if defined(__linux__)
  const std::size_t before = in_pipe_;
  while (in_pipe_ > 0) {
    ssize_t sent;
    {
      sigpipe_held_back guard;
      sent = ::splice(read_end_, nullptr, to.native_handle(), nullptr, in_pipe_, splice_flags);
      if (sent < 0 && errno == EPIPE) guard.note_raised();
    }
    if (sent > 0) {
      in_pipe_ -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      // A receiver that takes a pipe-full slowly is still active.
      if (in_pipe_ < before && on_progress_) on_progress_();
      to.async_wait(tcp::socket::wait_write,
                    [this, &from, &to, moved, handler = std::move(handler)](
                        const boost::system::error_code& error) mutable {
                      if (error) {
                        complete(from, std::move(handler), error, 0, true);
                        return;
                      }
                      drain(from, to, moved, std::move(handler));
                    });
      return;
    }
    // Nothing written and no error would loop for ever; the receiver is unusable.
    const boost::system::error_code error =
        sent < 0 ? last_error() : boost::system::error_code(asio::error::broken_pipe);
    complete(from, std::move(handler), error, 0, true);
    return;
  }
  complete(from, std::move(handler), boost::system::error_code(), moved, false);
#else
  (void)to;
  (void)moved;
  complete(from, std::move(handler), asio::error::operation_not_supported, 0, true);
#endif
}

void splice_pipe::complete(tcp::socket& from, handler_type handler,
                           const boost::system::error_code& error, std::size_t bytes,
                           bool while_writing) {
  // Posted, never called from here: a step that finds data ready at once would otherwise
  // recurse through the caller's next step without bound.
  asio::post(from.get_executor(), [handler = std::move(handler), error, bytes, while_writing] {
    handler(error, bytes, while_writing);
  });
}
