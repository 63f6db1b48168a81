#pragma once

#include <string>

class settings;

/// Whether `url` is on the settings' URL blacklist. Never throws for a bad pattern: a
/// pattern that does not compile is logged at error once, with the pattern, and never
/// matches, while the valid patterns of the list still apply.
bool is_url_blacklisted_safely(const settings& settings, const std::string& url, int session_id);
