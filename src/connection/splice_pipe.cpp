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
/// flag against it. The signal stays blocked on each thread that splices (the event
/// loop's workers; nothing else on them wants it), and one a failed write left pending
/// is taken off, so the process never sees it and the write fails with EPIPE instead.
void hold_back_sigpipe_on_this_thread() {
  thread_local bool held = false;
  if (held) return;
  sigset_t sigpipe_only;
  sigemptyset(&sigpipe_only);
  sigaddset(&sigpipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe_only, nullptr);
  held = true;
}

void discard_pending_sigpipe() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  sigset_t sigpipe_only;
  sigemptyset(&sigpipe_only);
  sigaddset(&sigpipe_only, SIGPIPE);
  const timespec no_wait{0, 0};
  while (sigtimedwait(&sigpipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
  }
}

/// splice() waits on a socket unless the socket's own file flag says not to; a wait
/// inside it would stall the worker thread.
boost::system::error_code make_non_blocking(tcp::socket& socket) {
  boost::system::error_code error;
  if (!socket.native_non_blocking()) socket.native_non_blocking(true, error);
  return error;
}

boost::system::error_code last_error() {
  return boost::system::error_code(errno, boost::system::system_category());
}
#endif

}  // namespace

splice_pipe::splice_pipe(int read_end, int write_end, std::size_t capacity)
    : read_end_(read_end), write_end_(write_end), capacity_(capacity) {}

splice_pipe::~splice_pipe() {
#if defined(__linux__)
  ::close(read_end_);
  ::close(write_end_);
#endif
}

std::unique_ptr<splice_pipe> splice_pipe::make() {
#if defined(__linux__)
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  ::fcntl(ends[1], F_SETPIPE_SZ, wanted_pipe_size);  // refused: the default size stays
  const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
  const std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) : 4096;
  return std::unique_ptr<splice_pipe>(new splice_pipe(ends[0], ends[1], capacity));
#else
  return nullptr;
#endif
}

void splice_pipe::async_splice(tcp::socket& from, tcp::socket& to, std::size_t max_bytes,
                               progress_type progress, handler_type handler) {
  transfer work{&from, &to, max_bytes, 0, std::move(progress), std::move(handler)};
  if (in_pipe_ != 0) {
    // Bytes left over by a failed transfer belong to nobody; relaying them would
    // corrupt the stream.
    complete(std::move(work), asio::error::broken_pipe, true);
    return;
  }
#if defined(__linux__)
  hold_back_sigpipe_on_this_thread();
  if (const auto error = make_non_blocking(from)) {
    complete(std::move(work), error, false);
    return;
  }
  if (const auto error = make_non_blocking(to)) {
    complete(std::move(work), error, true);
    return;
  }
  pump(std::move(work));
#else
  complete(std::move(work), asio::error::operation_not_supported, false);
#endif
}

void splice_pipe::pump(transfer work) {
#if defined(__linux__)
  // Bytes moved before other handlers of the session (the other direction of a
  // tunnel, the timer) get their turn.
  std::size_t budget = 4 * capacity_;
  for (;;) {
    if (in_pipe_ > 0) {
      const ssize_t sent = ::splice(read_end_, nullptr, work.to->native_handle(), nullptr,
                                    in_pipe_, splice_flags);
      if (sent > 0) {
        in_pipe_ -= static_cast<std::size_t>(sent);
        work.moved += static_cast<std::size_t>(sent);
        if (work.progress) work.progress(static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno == EAGAIN) {
        tcp::socket& to = *work.to;
        pump_when(to, tcp::socket::wait_write, std::move(work), true);
        return;
      }
      if (sent < 0 && errno == EPIPE) discard_pending_sigpipe();
      // Nothing written and no error would loop for ever; the receiver is unusable.
      const boost::system::error_code error =
          sent < 0 ? last_error() : boost::system::error_code(asio::error::broken_pipe);
      complete(std::move(work), error, true);
      return;
    }
    if (work.remaining == 0) {
      complete(std::move(work), boost::system::error_code(), false);
      return;
    }
    if (budget == 0) {
      asio::post(work.from->get_executor(),
                 [this, work = std::move(work)]() mutable { pump(std::move(work)); });
      return;
    }
    // Never more than asked: the sender's connection may carry further messages.
    const ssize_t received = ::splice(work.from->native_handle(), nullptr, write_end_, nullptr,
                                      std::min(work.remaining, capacity_), splice_flags);
    if (received > 0) {
      in_pipe_ = static_cast<std::size_t>(received);
      work.remaining -= in_pipe_;
      budget -= std::min(budget, in_pipe_);
      continue;
    }
    if (received == 0) {
      complete(std::move(work), asio::error::eof, false);
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      tcp::socket& from = *work.from;
      pump_when(from, tcp::socket::wait_read, std::move(work), false);
      return;
    }
    complete(std::move(work), last_error(), false);
    return;
  }
#else
  complete(std::move(work), asio::error::operation_not_supported, false);
#endif
}

void splice_pipe::pump_when(tcp::socket& socket, tcp::socket::wait_type ready, transfer work,
                            bool while_writing) {
  socket.async_wait(ready, [this, work = std::move(work), while_writing](
                               const boost::system::error_code& error) mutable {
    if (error) {
      complete(std::move(work), error, while_writing);
      return;
    }
    pump(std::move(work));
  });
}

void splice_pipe::complete(transfer work, const boost::system::error_code& error,
                           bool while_writing) {
  // Posted, never called from here: the caller's next step may start at once, and the
  // handler must not run inside the call that started this one.
  tcp::socket& from = *work.from;
  asio::post(from.get_executor(), [work = std::move(work), error, while_writing]() mutable {
    work.handler(error, work.moved, while_writing);
  });
}
