#pragma once

#include <optional>
#include <string>
#include <vector>

/// What calmpage-filter was asked to do, read from its command line.
struct workbench_options {
  /// The settings file; empty for ./config.xml, or the standard settings without one.
  std::string config_path;
  /// The browser to decide for; without one the chain runs regardless.
  std::optional<std::string> user_agent;
  /// The page's address, for the decisions that depend on it.
  std::optional<std::string> url;
  /// Report every match instead of printing the page.
  bool explain = false;
  /// Validate the settings' patterns instead of filtering.
  bool check = false;
  /// Print the usage and stop.
  bool help = false;
  /// The pages to filter; "-" is standard input, and none means standard input.
  std::vector<std::string> pages;
};

/// Reads the arguments after the program name. Throws std::invalid_argument, with a
/// message for the user, for an unknown option, a missing value or a bad combination.
workbench_options parse_workbench_options(const std::vector<std::string>& arguments);

/// The text `--help` prints.
extern const char* const workbench_usage;
