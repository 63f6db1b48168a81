#pragma once

#include <mutex>
#include <utility>

#include "logger.hpp"

namespace quarn {

/// Serialises every write of the wrapped sink, so lines never interleave.
template <typename T>
class thread_safe : public logger<thread_safe<T>> {
 public:
  template <typename... Args>
  explicit thread_safe(Args&&... args) : sink_(std::forward<Args>(args)...) {}

  void do_write(const record& rec, const std::string& message) {
    std::lock_guard<std::mutex> guard(lock_);
    sink_.do_write(rec, message);
  }

  T& sink() { return sink_; }

 private:
  T sink_;
  std::mutex lock_;
};

}  // namespace quarn
