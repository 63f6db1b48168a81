#pragma once

#include <string>

#include "connection/status/proxy_activity.hpp"

namespace status {

/// The counters for scripts: version, uptime in seconds, every counter, the last hour
/// (oldest minute first), the top sites and, once there was one, the last reload of the
/// settings, as one JSON object.
std::string status_json(const activity_snapshot& activity, const std::string& version);

}  // namespace status
