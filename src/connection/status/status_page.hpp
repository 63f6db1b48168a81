#pragma once

#include <string>

#include "connection/status/proxy_activity.hpp"

class settings;
struct proxy_state;

namespace status {

/// What the status page shows.
struct page_view {
  const activity_snapshot& activity;
  const settings& values;
  std::string version;
  /// HTTPS filtering is working: the page offers the authority's certificate.
  bool https_filtering = false;
  /// The bounds on page memory and sessions, and why HTTPS filtering failed; null
  /// leaves them out.
  const proxy_state* state = nullptr;
};

/// The status page: version, uptime, the counters, the load against its bounds, the
/// chart of the last hour, the top sites, the authority's certificate with set-up steps
/// (when HTTPS filtering is on; why it failed when it could not start), and the
/// settings in force. One self-contained document: no scripts, nothing
/// loaded from elsewhere.
std::string status_page_html(const page_view& view);

/// The Content-Security-Policy of every answer on the status host: no other page may
/// frame it, and it loads and runs nothing; the status page's own style sheet is the
/// one thing allowed, by its hash.
std::string answer_security_policy();

/// The same for a page with forms: they may post to the page's own site, and nowhere
/// else.
std::string form_page_security_policy();

/// The style sheet of the proxy's pages; the policies above allow it and no other.
std::string page_style();

/// The time and outcome of the last reload (or change made on the settings page) as
/// a paragraph.
std::string last_reload_html(const std::optional<reload_note>& last);

}  // namespace status
