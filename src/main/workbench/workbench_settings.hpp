#pragma once

#include <string>

#include "config/settings.hpp"

/// The settings the workbench filters with, and where they came from.
struct workbench_settings {
  settings values;
  /// For the user: "settings from FILE" or why the standard settings are used.
  std::string source;
};

/// Reads the settings in `config_path`; with an empty path, those in ./config.xml, or the
/// standard settings when there is no such file. Never writes a file (unlike the proxy,
/// which replaces settings that do not load). Throws std::runtime_error, with a message
/// for the user, for a file that is missing or does not load.
workbench_settings load_workbench_settings(const std::string& config_path);
