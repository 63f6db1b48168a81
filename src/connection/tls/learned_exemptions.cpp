/*
 * Keeps, behind one mutex, a map of tunnel targets exempt from inspection until a deadline, and a
 * queue of the browser's recent certificate refusals. Each call that adds or lists first runs
 * drop_old with its own `now`, so ended entries and refusals past the window go lazily, while
 * covers checks the deadline itself. Both collections hold at most capacity_ items, dropping the
 * oldest to make room, and learn_exemption wraps learn with one log line for a new target.
 */
#include "connection/tls/learned_exemptions.hpp"

#include <algorithm>
#include <set>

#include <boost/format.hpp>
#include <quarn/quarn>

namespace tls {

// Prunes by time only and runs under the caller's lock; the mutable members let const readers call
// it.
void learned_exemptions::drop_old(clock::time_point now) const {
  for (auto it = by_target_.begin(); it != by_target_.end();) {
    // An entry whose `until` equals `now` is already over, matching covers, which needs now <
    // until.
    it = it->second.until <= now ? by_target_.erase(it) : std::next(it);
  }
  // Refusals are appended in call order, so the oldest sits in front; pruning stops at the first
  // one still inside the window: at 12:00 one noted at 11:50 goes, one at 11:51 stays.
  while (!refusals_.empty() && refusals_.front().when + refusal_window <= now) {
    refusals_.pop_front();
  }
}

bool learned_exemptions::learn(const std::string& target, const std::string& reason,
                               clock::duration period, clock::time_point now) {
  // A zero or negative period learns nothing and returns false, which is how learn_exemption with
  // 0 hours stays silent.
  if (period <= clock::duration::zero()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  drop_old(now);
  // A target still held keeps its first reason and deadline; learning it again does not extend it.
  if (by_target_.count(target) != 0) return false;
  if (by_target_.size() >= capacity_) {
    // At capacity, a linear scan finds the entry learned earliest and drops it, so the map never
    // grows past capacity_.
    const auto oldest = std::min_element(by_target_.begin(), by_target_.end(),
                                         [](const auto& a, const auto& b) {
                                           return a.second.learned < b.second.learned;
                                         });
    by_target_.erase(oldest);
  }
  by_target_.emplace(target, exemption{target, reason, now, now + period});
  return true;
}

bool learned_exemptions::covers(const std::string& target, clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_target_.find(target);
  // No pruning here, so the deadline is compared directly.
  return found != by_target_.end() && now < found->second.until;
}

bool learned_exemptions::forget(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  return by_target_.erase(target) != 0;
}

std::vector<learned_exemptions::exemption> learned_exemptions::current(
    clock::time_point now) const {
  std::vector<exemption> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_old(now);
    // std::map yields targets in name order; the stable sort below reorders them by learning time,
    // ties keeping name order.
    for (const auto& [target, entry] : by_target_) held.push_back(entry);
  }
  std::stable_sort(held.begin(), held.end(),
                   [](const exemption& a, const exemption& b) { return a.learned < b.learned; });
  return held;
}

void learned_exemptions::note_browser_refusal(const std::string& target, clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_old(now);
  // Refusals share the same cap, dropping the oldest first.
  if (refusals_.size() >= capacity_) refusals_.pop_front();
  refusals_.push_back(refusal{target, now});
}

learned_exemptions::refusal_count learned_exemptions::recent_refusals(clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  drop_old(now);
  std::set<std::string> targets;
  // The set counts distinct targets: three refusals for a.example:443 and one for b.example:443
  // give {4, 2}.
  for (const refusal& r : refusals_) targets.insert(r.target);
  return {refusals_.size(), targets.size()};
}

void learn_exemption(learned_exemptions& store, int session_id, const std::string& target,
                     const std::string& reason, unsigned hours) {
  if (store.learn(target, reason, std::chrono::hours(hours))) {
    quarn::log(quarn::warning, boost::format("[%1%]Tunnels to %2% pass uninspected for %3% "
                                             "hours from now: %4%") %
                                   session_id % target % hours % reason);
  }
}

}  // namespace tls
