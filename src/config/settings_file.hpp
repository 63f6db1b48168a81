#pragma once

#include <string>

#include "config/settings.hpp"

/// Writes `values` to `path` so that the file is at every moment either the old one or
/// the whole new one: written to `path`.tmp, flushed to disk, renamed over `path`. The
/// file it replaces is kept as `path`.previous (one copy, the last). Returns the bytes
/// written. Throws std::runtime_error naming the step that failed; `path` is then
/// unchanged.
std::string save_settings_atomically(const settings& values, const std::string& path);
