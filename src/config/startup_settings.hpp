#pragma once

#include <string>

#include "config/settings.hpp"

/// Loads the settings the proxy runs with from `path`. When that fails, an
/// existing file is kept beside it as `path`.bad (or .bad.1, .bad.2, ...), the
/// standard configuration is written to `path` and read back. Errors while
/// writing or re-reading propagate.
settings load_startup_settings(const std::string& path = "config.xml");
