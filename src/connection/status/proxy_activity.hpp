#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace status {

/// One minute of the activity chart.
struct minute_counts {
  std::uint64_t pages_filtered = 0;
  std::uint64_t widgets_removed = 0;
};

/// A site and the widgets removed from its pages.
struct site_count {
  std::string host;
  std::uint64_t widgets_removed = 0;
};

/// The last time the settings were reloaded, and how it went.
struct reload_note {
  std::chrono::system_clock::time_point when;
  bool applied = false;
  /// What set it off ("SIGHUP", "config.xml changed", "settings page"), and when it
  /// was refused, why.
  std::string detail;
};

/// The counters at one moment, for the status page and status.json.
struct activity_snapshot {
  std::chrono::seconds uptime{0};
  std::uint64_t sessions = 0;
  std::uint64_t requests = 0;
  /// Pages run through the filter chain, and those of them it changed.
  std::uint64_t pages_filtered = 0;
  std::uint64_t pages_changed = 0;
  std::uint64_t widgets_removed = 0;
  /// Pages meant for filtering but sent as received.
  std::uint64_t sent_unfiltered_too_big = 0;
  std::uint64_t sent_unfiltered_filter_failed = 0;
  std::uint64_t compressed_sent_as_received = 0;
  /// The last hour, one entry a minute, oldest first; the current minute is last.
  std::vector<minute_counts> last_hour;
  /// The sites where most widgets were removed, most first (at most `top_sites_shown`).
  std::vector<site_count> top_sites;
  /// Nothing while the settings have not been reloaded since the start.
  std::optional<reload_note> last_reload;
};

/// What the proxy has done since it started, counted by the sessions of every thread.
/// Counters that move on every request are relaxed atomics, so the relay path pays one
/// uncontended add; the minute series and the sites, which move only when a page has
/// been through the filters, sit behind a small lock.
class proxy_activity {
 public:
  using clock = std::chrono::steady_clock;
  /// Minutes the series keeps.
  static constexpr std::size_t minutes_kept = 60;
  /// Sites remembered at most; past it, the one with the fewest removals makes room.
  static constexpr std::size_t sites_kept = 256;
  static constexpr std::size_t top_sites_shown = 10;

  explicit proxy_activity(clock::time_point started = clock::now()) : started_(started) {}

  proxy_activity(const proxy_activity&) = delete;
  proxy_activity& operator=(const proxy_activity&) = delete;

  void count_session() { sessions_.fetch_add(1, std::memory_order_relaxed); }
  void count_request() { requests_.fetch_add(1, std::memory_order_relaxed); }
  void count_too_big() { too_big_.fetch_add(1, std::memory_order_relaxed); }
  void count_compressed_as_received() { compressed_raw_.fetch_add(1, std::memory_order_relaxed); }

  /// A page of `host` went through the filter chain at `now`: `changed` when the chain
  /// rewrote it, `widgets_removed` the pieces it replaced, `failed` when a filter
  /// failed and the page went out as received.
  void count_filtered_page(const std::string& host, bool changed, std::size_t widgets_removed,
                           bool failed, clock::time_point now);

  /// The settings were reloaded (or a reload was refused).
  void note_reload(reload_note note);

  activity_snapshot snapshot(clock::time_point now) const;

 private:
  struct minute_bucket {
    /// Minutes since `started_` this bucket counts; -1 while unused.
    std::int64_t minute = -1;
    minute_counts counts;
  };
  std::int64_t minute_of(clock::time_point when) const;

  const clock::time_point started_;
  std::atomic<std::uint64_t> sessions_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> too_big_{0};
  std::atomic<std::uint64_t> compressed_raw_{0};

  mutable std::mutex lock_;
  // Under `lock_`:
  std::uint64_t pages_filtered_ = 0;
  std::uint64_t pages_changed_ = 0;
  std::uint64_t widgets_removed_ = 0;
  std::uint64_t filter_failed_ = 0;
  /// Indexed by minute number modulo minutes_kept.
  std::array<minute_bucket, minutes_kept> minutes_{};
  std::map<std::string, std::uint64_t> sites_;
  std::optional<reload_note> last_reload_;
};

}  // namespace status
