#pragma once
// Tunnel targets whose TLS the proxy stopped inspecting because inspecting them failed:
// a browser (or a program pinning its certificates) refused the proxy's certificate, or
// the origin asked for a client certificate or could not be spoken to. For a while after,
// tunnels to such a target pass untouched and the browser deals with the origin itself;
// nothing here ever lets an inspected connection skip verifying the origin.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>


namespace tls {

/// Shared by every session: learned targets ("host:port" as normalized_tunnel_target
/// writes it), each until its period ends, and the browser's recent refusals. Safe to use
/// from several threads; every call holds the lock only for a few map operations.
class learned_exemptions {
 public:
  using clock = std::chrono::system_clock;

  struct exemption {
    std::string target;
    std::string reason;
    clock::time_point learned;
    clock::time_point until;
  };

  /// At most this many targets (and refusals) are held; one more drops the oldest.
  explicit learned_exemptions(std::size_t capacity = 1000) : capacity_(capacity) {}

  /// Tunnels to `target` pass untouched for `period` from `now`. True when the target
  /// was not held yet (the caller logs it then); a target held already keeps its entry.
  bool learn(const std::string& target, const std::string& reason, clock::duration period,
             clock::time_point now = clock::now());

  /// Whether tunnels to `target` pass untouched at `now`.
  bool covers(const std::string& target, clock::time_point now = clock::now()) const;

  /// Drops `target`; false when it was not held.
  bool forget(const std::string& target);

  /// The targets held at `now`, in the order they were learned.
  std::vector<exemption> current(clock::time_point now = clock::now()) const;

  /// Counts a browser's refusal of the proxy's certificate for `target`.
  void note_browser_refusal(const std::string& target, clock::time_point now = clock::now());

  /// The browser's refusals within `refusal_window` before `now`: how many, and over how
  /// many targets. Many targets at once mean the authority is not imported, not that
  /// each site pins its certificates.
  struct refusal_count {
    std::size_t refusals = 0;
    std::size_t targets = 0;
  };
  refusal_count recent_refusals(clock::time_point now = clock::now()) const;

  static constexpr std::chrono::minutes refusal_window{10};
  /// Refusals for this many targets within the window are "many at once".
  static constexpr std::size_t many_targets = 3;

 private:
  struct refusal {
    std::string target;
    clock::time_point when;
  };

  /// Drops entries whose period ended and refusals older than the window; lock held.
  void drop_old(clock::time_point now) const;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, exemption> by_target_;
  mutable std::deque<refusal> refusals_;
};

/// Learns `target` in `store` for `hours` (nothing when 0), with one log line for session
/// `session_id` when it is new.
void learn_exemption(learned_exemptions& store, int session_id, const std::string& target,
                     const std::string& reason, unsigned hours);

}  // namespace tls
