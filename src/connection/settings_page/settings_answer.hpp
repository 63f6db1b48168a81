#pragma once

#include <functional>
#include <optional>
#include <string>

#include "connection/settings_change.hpp"

class compiled_settings;
class request_headers_map;
class settings;
namespace status {
class proxy_activity;
}
namespace tls {
class learned_exemptions;
}

namespace settings_page {

/// Whether `path` (its query aside) is the settings page's.
bool is_settings_path(const std::string& path);

/// What the page reads of a request.
struct page_request {
  std::string method;
  std::string path;
  std::string user_agent;
  std::string origin;
  std::string referer;
  std::string content_type;
  std::string body;
  /// A body came that was not read: chunked, or over max_form_size.
  bool body_unread = false;
};

/// What the page reads of `head`, with the form `body` that followed it;
/// `body_unread`, a body followed that was not read.
page_request request_of(const request_headers_map& head, std::string body, bool body_unread);

/// What the page is made from and may call.
struct page_context {
  const compiled_settings& in_force;
  const status::proxy_activity& activity;
  /// The authority's certificate is offered (HTTPS filtering works).
  bool authority = false;
  /// Why HTTPS filtering could not start at the start; empty otherwise.
  std::string https_failure;
  /// The process's secret, which every change must carry; empty takes no change.
  std::string token;
  /// Null takes no change.
  const change_function* change = nullptr;
  /// The tunnel targets learned not to inspect, which the page lists and forgets; null
  /// shows none.
  tls::learned_exemptions* learned = nullptr;
};

/// The whole response on /settings: GET and HEAD show the page (a query changes
/// nothing); a POST is a switch of the page (or `forget_learned`, which forgets the
/// learned target `entry`), refused with 403 unless it comes from the
/// page itself (change_guard.hpp), with 400 and the page saying why when the switch
/// or the settings it makes are refused (nothing is then written), and answered 303 to
/// the page once the change is in force. Other methods get 405. Every answer carries
/// the status host's headers, with a policy that lets the page's forms post to it.
std::string settings_response(const page_request& request, const page_context& context,
                              bool keep_alive);

}  // namespace settings_page
