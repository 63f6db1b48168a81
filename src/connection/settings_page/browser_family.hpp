#pragma once

#include <optional>
#include <string>

namespace settings_page {

/// The browsers one User-Agent pattern selects together.
enum class browser_kind { firefox, chromium, safari, internet_explorer };

struct browser_family {
  browser_kind kind;
  /// What the page calls the family.
  std::string name;
  /// The `user_agent_whitelist_for_filtering` pattern that selects it.
  std::string pattern;
};

/// The family of the browser that sent `user_agent`, or nothing for one the page does
/// not know.
std::optional<browser_family> family_of(const std::string& user_agent);

}  // namespace settings_page
