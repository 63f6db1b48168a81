#pragma once

#include <cstddef>
#include <vector>

#include "config/compiled_settings.hpp"

/// The outcome of checking every filter and pattern of a set of settings.
struct settings_check {
  std::size_t checked = 0;  ///< filters, patterns and addresses looked at
  std::vector<settings_problem> problems;
};

/// What compiling the settings as the proxy does found (so the engine's verdict is the
/// one reported), and each `incoming_whitelist` entry looked at (compared as text with
/// the client's address, so it must be written the way addresses are printed).
settings_check check_settings(const compiled_settings& compiled);
