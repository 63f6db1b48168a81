#pragma once

#include <string>

#include "config/settings.hpp"

/// The pattern that turns the social network's loader scripts into comments.
extern const std::string standard_script_pattern;
/// The pattern that turns the social network's widgets into comments.
extern const std::string standard_widget_pattern;
/// The template both standard regex filters use.
extern const std::string standard_comment_format;
/// The opt-out bar put in front of the body content of a filtered page.
extern const std::string standard_banner;
/// The standard browser selection (Internet Explorer).
extern const std::string standard_user_agent_pattern;

/// The standard configuration, built in memory.
settings standard_settings();

/// Logs "create standard config file." and saves the standard configuration
/// to `path`, replacing the file.
void write_standard_config(const std::string& path = "config.xml");
