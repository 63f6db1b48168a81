#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connection/status/proxy_activity.hpp"

class compiled_settings;

namespace settings_page {

/// What the settings page shows.
struct page_view {
  /// The settings in force.
  const compiled_settings& in_force;
  /// The User-Agent of the browser that asked: the page offers to filter its family.
  std::string user_agent;
  /// The secret every form carries; empty shows the settings without a switch.
  std::string token;
  /// The authority's certificate is offered for download (HTTPS filtering works).
  bool authority = false;
  /// Why HTTPS filtering is off although asked for; empty otherwise.
  std::string https_failure;
  std::optional<status::reload_note> last_change;
  /// Why the change just asked for was not made (text); empty otherwise.
  std::string notice;
  /// The tunnel targets learned not to inspect, each with a button that forgets it.
  std::vector<std::string> learned;
};

/// The settings page: every setting with what it does, and the switches that change
/// them, each a form posted back to /settings. One document: no scripts, nothing
/// loaded from elsewhere, every value escaped.
std::string settings_page_html(const page_view& view);

}  // namespace settings_page
