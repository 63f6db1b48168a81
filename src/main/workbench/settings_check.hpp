#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/settings.hpp"

/// Something in the settings the proxy cannot use as written.
struct settings_problem {
  std::string where;  ///< "filters #2", "url_blacklist #1", ...
  std::string what;   ///< the pattern or value, and the reason
};

/// The outcome of checking every filter and pattern of a set of settings.
struct settings_check {
  std::size_t checked = 0;  ///< filters, patterns and addresses looked at
  std::vector<settings_problem> problems;
};

/// Compiles every filter's expression as the proxy does (so the engine's verdict is the
/// one reported) and every pattern of the pattern lists; looks at each
/// `incoming_whitelist` entry (compared as text with the client's address, so it must
/// be written the way addresses are printed) and each replace filter's part.
settings_check check_settings(const settings& values);
