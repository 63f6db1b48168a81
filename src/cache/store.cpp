#include "cache/store.hpp"

#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "http/loggable_text.hpp"

namespace cache {

namespace {

/// Whole seconds from `stored` to `at`, truncated toward zero; saturates instead of
/// overflowing on absurd dates.
std::int64_t age_in_seconds(time_point stored, time_point at) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(at.time_since_epoch().count(), stored.time_since_epoch().count(),
                             &difference)) {
    return stored > at ? -1 : std::numeric_limits<std::int64_t>::max();
  }
  return difference / 10'000'000;
}

/// The freshness limit as a count of seconds: negative limits mean none left, and limits
/// beyond 32 bits mean "very long" instead of wrapping around to a small number.
std::uint32_t limit_in_seconds(long max_age) {
  if (max_age < 0) return 0;
  if (static_cast<unsigned long>(max_age) > std::numeric_limits<std::uint32_t>::max()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(max_age);
}

}  // namespace

store::lookup_guard::lookup_guard(store& owner) : owner_(owner) {
  for (;;) {
    if (owner_.lock_lookups.load()) {
      owner_.lock.lock_shared();
      locked_ = true;
      ++owner_.active_lookups;
      return;
    }
    // Count first, then check the flag again: a writer that raised the flag in between
    // either sees this count and waits for it, or is seen here.
    ++owner_.active_lookups;
    if (!owner_.lock_lookups.load()) return;
    --owner_.active_lookups;
  }
}

store::lookup_guard::~lookup_guard() {
  --owner_.active_lookups;
  if (locked_) owner_.lock.unlock_shared();
}

bool store::add(const request_headers_map& request, const std::string& file, std::uint32_t offset,
                time_point stored_at) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || !std::filesystem::is_regular_file(file, error) || size < offset) {
    quarn::log(quarn::error, boost::format("Cannot store %1% in the cache: unreadable file or "
                                           "offset past its end (%2%)") %
                                 http_log::loggable_url(request.uri()) % file);
    return false;
  }
  entry added;
  added.request = request;
  added.file = file;
  added.offset = offset;
  added.stored_at = stored_at;
  const std::string key = request.cache_key("http");

  std::lock_guard<std::mutex> one_writer(writer_);
  const bool was_locking = lock_lookups.exchange(true);
  {
    // New lookups now queue on the lock; the ones that began without it still count in
    // active_lookups and are waited for.
    boost::unique_lock<boost::shared_mutex> exclusive(lock);
    while (active_lookups.load() != 0) std::this_thread::yield();
    entries.insert_or_assign(key, std::move(added));
  }
  if (!was_locking) lock_lookups.store(false);
  return true;
}

const entry* store::lookup(const request_headers_map& request, bool accept_stale) const {
  return lookup(request, accept_stale, now());
}

const entry* store::lookup(const request_headers_map& request, bool accept_stale,
                           time_point at) const {
  const auto found = entries.find(request.cache_key("http"));
  if (found == entries.end()) return nullptr;
  const entry& candidate = found->second;
  if (!request.matches(candidate.request)) return nullptr;
  if (accept_stale) return &candidate;

  const std::int64_t age = age_in_seconds(candidate.stored_at, at);
  const auto max_age = request.max_age();
  if (max_age && age >= 0 && static_cast<std::uint64_t>(age) >= limit_in_seconds(*max_age)) {
    return nullptr;  // stale
  }
  return &candidate;
}

}  // namespace cache
