#pragma once

#include <string>

#include "connection/page/page_budget.hpp"
#include "connection/session_gate.hpp"
#include "connection/settings_change.hpp"
#include "connection/tls/learned_exemptions.hpp"

/// What the listener shares with every session beyond the settings and the counters:
/// the bounds on page memory and on sessions, the targets learned not to inspect, the
/// state the status page reports, and what the settings page changes settings with.
/// Owned by the listener; outlives every session.
struct proxy_state {
  page_budget pages;
  session_gate sessions;
  /// Why HTTPS filtering is off although the settings ask for it; empty otherwise. Set
  /// before the first session.
  std::string https_filtering_failure;
  /// The secret the settings page's forms carry, made at start; a change without it is
  /// refused.
  const std::string settings_token = settings_page::new_token();
  /// How the settings page puts a change in force; while empty, the page only shows.
  /// Set before the first session.
  settings_page::change_function change_settings;
  /// Tunnel targets that pass uninspected for a while because inspecting them failed.
  tls::learned_exemptions learned_exemptions;
};
