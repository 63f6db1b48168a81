#include "http/url_parts.hpp"

#include <algorithm>

url_parts split_url(const std::string& target) {
  url_parts parts;
  if (target.empty()) return parts;

  const auto end = target.size();
  const auto query_at = std::min(target.find('?'), end);
  const auto colon = target.find(':');

  std::string::size_type host_start = 0;
  // A "://" after the first "/" or "?" belongs to the path or query (an origin-form
  // target such as "/go?to=http://h/"), not to a scheme.
  const bool scheme_first = colon < std::min(target.find('/'), query_at);
  if (scheme_first && end - colon >= 4 && target.compare(colon, 3, "://") == 0) {
    parts.scheme = target.substr(0, colon);
    host_start = colon + 3;
  }

  const auto slash_at = std::min(target.find('/', host_start), end);
  // The authority ends at the first "/" or "?", whichever comes first, so a query that
  // holds a "/" is never taken for the path.
  const auto authority_end = std::min(slash_at, query_at);
  // An IPv6 literal is written in brackets, its colons inside them.
  const auto host_end =
      host_start < authority_end && target[host_start] == '['
          ? std::min(target.find(']', host_start), authority_end - 1) + 1
          : host_start;
  const auto port_colon =
      std::min(target.find(':', host_end), authority_end);  // npos folds to the limit
  parts.host = target.substr(host_start, port_colon - host_start);

  parts.port = "80";
  if (port_colon < authority_end) {
    parts.port = target.substr(port_colon + 1, authority_end - port_colon - 1);
  }
  if (slash_at < query_at) parts.path = target.substr(slash_at, query_at - slash_at);
  if (query_at < end) parts.query = target.substr(query_at);
  return parts;
}
