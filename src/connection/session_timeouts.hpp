#pragma once

#include <chrono>

/// The inactivity periods of a session. A session ends when no step of it completes
/// during a whole period after a tick of its timer, so after one to two periods of
/// silence. The listener passes the standard ones; tests pass short ones.
struct session_timeouts {
  using period = std::chrono::duration<double>;  // seconds, fractions allowed

  /// From `start` until a whole request head has arrived.
  period head{5};
  /// Once a request head has arrived: the request, its response, or a tunnel.
  period request{300};

  /// Where a running inactivity timer stands: its next tick, and the period of every
  /// tick after it.
  struct idle_limit {
    std::chrono::steady_clock::time_point next_tick;
    period every;
  };
};
