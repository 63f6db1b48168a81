/*
 * Counts the proxy's work in three forms: running totals, a ring of per-minute buckets indexed by
 * minutes since start modulo minutes_kept, and a bounded map of widgets removed per host. Writers
 * change these under the mutex. snapshot reads the atomic counters without the lock, then copies
 * the rest under it, putting the last hour back in order and picking the top sites.
 */
#include "connection/status/proxy_activity.hpp"

#include <algorithm>

namespace status {

std::int64_t proxy_activity::minute_of(clock::time_point when) const {
  // Times before the start are counted in minute 0.
  if (when < started_) return 0;
  return std::chrono::duration_cast<std::chrono::minutes>(when - started_).count();
}

void proxy_activity::count_filtered_page(const std::string& host, bool changed,
                                         std::size_t widgets_removed, bool failed,
                                         clock::time_point now) {
  const std::int64_t minute = minute_of(now);
  std::lock_guard<std::mutex> guard(lock_);
  ++pages_filtered_;
  if (changed) ++pages_changed_;
  if (failed) ++filter_failed_;
  widgets_removed_ += widgets_removed;

  minute_bucket& bucket = minutes_[static_cast<std::size_t>(minute) % minutes_kept];
  // A slot that still holds an older minute is reset before counting. With minutes_kept 60, for
  // example, minute 65 reuses slot 5 and drops the counts for minute 5.
  if (bucket.minute != minute) bucket = minute_bucket{minute, {}};
  ++bucket.counts.pages_filtered;
  bucket.counts.widgets_removed += widgets_removed;

  // Only pages that removed widgets and have a host enter the site table.
  if (widgets_removed == 0 || host.empty()) return;
  auto found = sites_.find(host);
  if (found == sites_.end()) {
    // A full table first drops the host with the fewest widgets (the first such host found on a
    // tie), so a new host can take the place of an older one.
    if (sites_.size() >= sites_kept) {
      sites_.erase(std::min_element(sites_.begin(), sites_.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      }));
    }
    found = sites_.emplace(host, 0).first;
  }
  found->second += widgets_removed;
}

void proxy_activity::note_reload(reload_note note) {
  std::lock_guard<std::mutex> guard(lock_);
  last_reload_ = std::move(note);
}

activity_snapshot proxy_activity::snapshot(clock::time_point now) const {
  activity_snapshot s;
  s.uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started_);
  s.sessions = sessions_.load(std::memory_order_relaxed);
  s.requests = requests_.load(std::memory_order_relaxed);
  s.sent_unfiltered_too_big = too_big_.load(std::memory_order_relaxed);
  s.compressed_sent_as_received = compressed_raw_.load(std::memory_order_relaxed);

  const std::int64_t current = minute_of(now);
  std::lock_guard<std::mutex> guard(lock_);
  s.pages_filtered = pages_filtered_;
  s.pages_changed = pages_changed_;
  s.widgets_removed = widgets_removed_;
  s.last_reload = last_reload_;
  s.sent_unfiltered_filter_failed = filter_failed_;

  s.last_hour.resize(minutes_kept);
  for (std::size_t i = 0; i < minutes_kept; ++i) {
    // Entry i is the minute (minutes_kept - 1 - i) minutes ago.
    const std::int64_t minute = current - static_cast<std::int64_t>(minutes_kept - 1 - i);
    // Minutes before the start stay zero, and so does a slot that holds some other minute: nothing
    // was counted in that minute.
    if (minute < 0) continue;
    const minute_bucket& bucket = minutes_[static_cast<std::size_t>(minute) % minutes_kept];
    if (bucket.minute == minute) s.last_hour[i] = bucket.counts;
  }

  s.top_sites.reserve(sites_.size());
  for (const auto& [host, widgets] : sites_) s.top_sites.push_back({host, widgets});
  const std::size_t shown = std::min(top_sites_shown, s.top_sites.size());
  // Sorts only the first `shown` entries: the most widgets come first and ties go by host name.
  // The rest are then cut off.
  std::partial_sort(s.top_sites.begin(), s.top_sites.begin() + static_cast<std::ptrdiff_t>(shown),
                    s.top_sites.end(), [](const site_count& a, const site_count& b) {
                      return a.widgets_removed != b.widgets_removed
                                 ? a.widgets_removed > b.widgets_removed
                                 : a.host < b.host;
                    });
  s.top_sites.resize(shown);
  return s;
}

}  // namespace status
