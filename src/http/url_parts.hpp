#pragma once

#include <string>

/// The pieces of a request target. `path` is empty when the target has none; `query`
/// starts with "?" when present; `port` is "80" when none is written (empty for an
/// empty target).
struct url_parts {
  std::string query;
  std::string path;
  std::string scheme;
  std::string host;
  std::string port;
};

/// Takes an absolute target ("scheme://host[:port][/path][?query]") apart. A target
/// without "://" is read from its start as host. Never throws on any input.
url_parts split_url(const std::string& target);
