/*
 * Keeps the settings in force as shared, immutable values. publish swaps the pointer under the
 * mutex and then stores a new generation. current compares the thread's cached generation with
 * that stored one and takes the lock only when they differ.
 */
#include "connection/settings_publisher.hpp"

std::atomic<std::uint64_t> settings_publisher::generations_{1};

settings_publisher::settings_publisher(running_settings initial) { publish(std::move(initial)); }

void settings_publisher::publish(running_settings next) {
  auto value = std::make_shared<const running_settings>(std::move(next));
  std::lock_guard<std::mutex> guard(lock_);
  value_ = std::move(value);
  // fetch_add hands out a generation number no publisher has used. It starts at 1, so a thread
  // cache holding 0 never matches.
  generation_.store(generations_.fetch_add(1), std::memory_order_release);
}

std::shared_ptr<const running_settings> settings_publisher::current() const {
  struct kept {
    std::uint64_t generation = 0;  // no publisher's
    std::shared_ptr<const running_settings> value;
  };
  thread_local kept last;
  if (last.generation == generation_.load(std::memory_order_acquire)) return last.value;
  std::lock_guard<std::mutex> guard(lock_);
  last.value = value_;
  last.generation = generation_.load(std::memory_order_relaxed);
  return last.value;
}
