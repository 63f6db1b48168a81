#pragma once

#include <string>

#include "connection/page/page_budget.hpp"
#include "connection/session_gate.hpp"

/// What the listener shares with every session beyond the settings and the counters:
/// the bounds on page memory and on sessions, and the state the status page reports.
/// Owned by the listener; outlives every session.
struct proxy_state {
  page_budget pages;
  session_gate sessions;
  /// Why HTTPS filtering is off although the settings ask for it; empty otherwise. Set
  /// before the first session.
  std::string https_filtering_failure;
};
