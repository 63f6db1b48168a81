#pragma once

#include <string>

class compiled_settings;

/// Whether `url` is on the settings' URL blacklist. Never throws for a bad pattern: a
/// pattern that does not compile is logged at error the first time, with the pattern, and
/// never matches, while the valid patterns of the list still apply.
bool is_url_blacklisted_safely(const compiled_settings& settings, const std::string& url,
                               int session_id);
