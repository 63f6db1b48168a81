/*
 * Picks the workbench's settings from an explicit path, from ./config.xml, or from the standard
 * settings, and turns each failure into a std::runtime_error worded for the user.
 */
#include "main/workbench/workbench_settings.hpp"

#include <filesystem>
#include <stdexcept>

#include "config/config.hpp"
#include "config/standard_settings.hpp"

workbench_settings load_workbench_settings(const std::string& config_path) {
  const std::string path = config_path.empty() ? "config.xml" : config_path;
  std::error_code error;
  // With the error_code overload, a failed check returns false instead of throwing, so it counts
  // as no file.
  const bool exists = std::filesystem::exists(path, error);
  if (!exists && config_path.empty()) {
    return {standard_settings(), "no config.xml here: using the standard settings"};
  }
  if (!exists) throw std::runtime_error(path + ": no such file");
  try {
    return {load_settings(path), "settings from " + path};
  } catch (const std::exception& e) {
    throw std::runtime_error(path + " does not load as calmpage settings (left as it is): " +
                             e.what());
  }
}
