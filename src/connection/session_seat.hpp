#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

/// A session's place among the listener's sessions. The session holds it, and so does
/// the tunnel it hands its streams to, so a connection counts as one session until the
/// last of them is gone: only then does it count as ended, and `on_release` lets the
/// listener take the next connection.
class session_seat {
 public:
  session_seat() = default;
  ~session_seat() {
    ended_count.fetch_add(1, std::memory_order_relaxed);
    if (on_release) on_release();
  }

  session_seat(const session_seat&) = delete;
  session_seat& operator=(const session_seat&) = delete;

  /// Seats released since the process started.
  static std::uint64_t ended() { return ended_count.load(std::memory_order_relaxed); }

  /// Serialises the teardown of every session of the process, and of every tunnel.
  static std::mutex& teardown_lock() {
    static std::mutex lock;
    return lock;
  }

  /// Runs once the seat is released, on the thread that releases it; set before the
  /// session starts.
  std::function<void()> on_release;

 private:
  /// Seats are released on every thread.
  static inline std::atomic<std::uint64_t> ended_count{0};
};
