#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <boost/thread/shared_mutex.hpp>

#include "cache/entry.hpp"

namespace cache {

/// Previously stored responses that sessions may answer GET requests from.
///
/// Lookups run on any worker thread at once. Each one happens inside a `lookup_guard`,
/// which counts it in `active_lookups` and, while `lock_lookups` is set, holds `lock`
/// shared. `add` is the one writer: it raises `lock_lookups`, takes `lock` exclusively and
/// waits for the lookups that started without the lock to finish before it changes
/// `entries`. So a store may be filled while sessions use it.
class store {
 public:
  /// Counts one lookup for its lifetime and holds `lock` shared while `lock_lookups` is
  /// set. Look up and open the entry's stream while it lives; the stream stays valid after.
  class lookup_guard {
   public:
    explicit lookup_guard(store& owner);
    ~lookup_guard();
    lookup_guard(const lookup_guard&) = delete;
    lookup_guard& operator=(const lookup_guard&) = delete;

   private:
    store& owner_;
    bool locked_ = false;
  };

  /// Stores (or replaces) the entry for `request`: the response to it is in `file` from
  /// byte `offset` on, stored at `stored_at`. False, with an error log line, when the file
  /// cannot be read or ends before `offset`; the store is then unchanged.
  bool add(const request_headers_map& request, const std::string& file, std::uint32_t offset = 0,
           time_point stored_at = now());

  /// The entry that may answer `request`, or nullptr. Call only inside a `lookup_guard`;
  /// the pointer is valid until the guard ends.
  const entry* lookup(const request_headers_map& request, bool accept_stale) const;
  /// The same, judging freshness at `at` instead of the current time.
  const entry* lookup(const request_headers_map& request, bool accept_stale, time_point at) const;

  /// Entries by cache key.
  std::map<std::string, entry> entries;
  /// Held shared by lookups while `lock_lookups` is set, exclusively by `add`.
  boost::shared_mutex lock;
  /// Lookups in progress.
  std::atomic<std::int16_t> active_lookups{0};
  /// When set, every lookup holds `lock` shared. `add` sets it for the time of a change;
  /// set it yourself to make every lookup lock.
  std::atomic<bool> lock_lookups{false};

 private:
  /// One writer at a time, so `lock_lookups` is raised and restored in pairs.
  std::mutex writer_;
};

}  // namespace cache
