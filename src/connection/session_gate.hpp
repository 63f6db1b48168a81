#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

/// Bounds the sessions alive at once. Past the bound the listener takes no connection:
/// new ones wait in the kernel's listen queue, costing the proxy nothing, and are taken
/// in turn as sessions end.
class session_gate {
 public:
  /// 1024: a browser keeps a few dozen connections to its proxy at most, so even
  /// several busy browsers stay far below it, while a flood of connections stops there.
  static constexpr std::size_t standard_bound = 1024;

  /// The bound. Set before the first session; only read after that.
  std::size_t bound = standard_bound;

  /// Counts a session in. False at the bound, counting nothing: `resume` is kept, and
  /// `leave` hands it back when a session ends.
  bool enter(std::function<void()> resume);
  /// Counts a session out. What a caller refused by `enter` asked to do once there is
  /// room again (the oldest first), or nothing.
  std::function<void()> leave();
  /// Sessions counted in now.
  std::size_t now() const;

 private:
  mutable std::mutex lock_;
  std::size_t now_ = 0;
  std::deque<std::function<void()>> waiting_;
};
