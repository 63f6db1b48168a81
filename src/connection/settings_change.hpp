#pragma once
// What the listener hands the settings page through proxy_state: how a change is put in
// force, and the secret the page's forms must carry.

#include <functional>
#include <optional>
#include <string>

class settings;

namespace settings_page {

/// Puts changed settings in force: checks them, writes config.xml and publishes them.
/// Its second parameter says why, for the log. Nothing when done, or why not.
using change_function = std::function<std::optional<std::string>(settings, const std::string&)>;

/// A fresh secret for the page's forms: 32 random bytes as hexadecimal. Another site
/// cannot read the page, so it cannot know the secret a change must carry.
std::string new_token();

}  // namespace settings_page
