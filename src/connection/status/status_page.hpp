#pragma once

#include <string>

#include "connection/status/proxy_activity.hpp"

class settings;

namespace status {

/// What the status page shows.
struct page_view {
  const activity_snapshot& activity;
  const settings& values;
  std::string version;
  /// HTTPS filtering is working: the page offers the authority's certificate.
  bool https_filtering = false;
};

/// The status page: version, uptime, the counters, the chart of the last hour, the
/// top sites, the authority's certificate with set-up steps (when HTTPS filtering is
/// on), and the settings in force. One self-contained document: no scripts, nothing
/// loaded from elsewhere.
std::string status_page_html(const page_view& view);

}  // namespace status
