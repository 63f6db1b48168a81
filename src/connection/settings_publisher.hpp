#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "config/compiled_settings.hpp"

namespace tls {
struct https_filtering_tools;
}

/// What sessions run with, published as one: the compiled settings and, when HTTPS
/// filtering is on, what inspecting tunnels takes.
struct running_settings {
  std::shared_ptr<const compiled_settings> compiled;
  /// Null leaves every tunnel untouched.
  std::shared_ptr<const tls::https_filtering_tools> https_filtering;
};

/// The settings in force, replaced as a whole (a reload) while sessions read them. A
/// reader gets all of one published value, never parts of two, and keeps it for as
/// long as it holds it. Each thread keeps the last value it read and takes the lock
/// only after a newer one was published, so a request pays one atomic load and a
/// reference count.
class settings_publisher {
 public:
  explicit settings_publisher(running_settings initial);
  settings_publisher(const settings_publisher&) = delete;
  settings_publisher& operator=(const settings_publisher&) = delete;

  /// Makes `next` what `current` returns from now on, on every thread.
  void publish(running_settings next);

  /// The value published last.
  std::shared_ptr<const running_settings> current() const;

 private:
  /// Generations are unique across publishers, so a thread's kept value is never
  /// taken for another publisher's.
  static std::atomic<std::uint64_t> generations_;

  mutable std::mutex lock_;
  /// Written under `lock_`.
  std::shared_ptr<const running_settings> value_;
  /// The generation of `value_`; stored under `lock_`, after `value_`.
  std::atomic<std::uint64_t> generation_{0};
};
