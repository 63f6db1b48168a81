#pragma once

#include <string>
#include <vector>

#include "connection/status/proxy_activity.hpp"

namespace status {

/// The last hour as an inline SVG drawing: a bar a minute for the pages filtered and a
/// line for the widgets removed, each scaled to its own busiest minute (named in the
/// legend). Needs no script, style sheet or font from anywhere.
std::string activity_chart_svg(const std::vector<minute_counts>& last_hour);

}  // namespace status
