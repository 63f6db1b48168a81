#pragma once

#include <cstddef>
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

  /// Counts a session in. False at the bound, counting nothing: the caller waits until
  /// `leave` tells it to go on.
  bool enter();
  /// Counts a session out. True when a caller refused by `enter` may go on now; once
  /// for each refusal.
  bool leave();
  /// Sessions counted in now.
  std::size_t now() const;

 private:
  mutable std::mutex lock_;
  std::size_t now_ = 0;
  bool waiting_ = false;
};
