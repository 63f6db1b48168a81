#pragma once

#include <string>
#include <variant>

#include "config/settings.hpp"
#include "connection/settings_page/form_fields.hpp"

namespace settings_page {

/// New settings, and what the log and the status page say of the change.
struct settings_change {
  settings values;
  std::string why;
};

/// What one of the page's switches (the form's `do` field and its own fields) makes of
/// the settings `now`, for the browser that sent `user_agent`: the new settings, or
/// why nothing is to change (a switch the page does not have, an empty entry, an entry
/// already there or not there).
///
/// Switches: filter_browser / unfilter_browser (the sender's browser family, see
/// browser_family.hpp; filtering it turns `use_fetching` on too), filter_set
/// (`set` standard or todays_widgets), use_fetching, https_filtering and
/// forward_accept_encoding (`value` on or off), blacklist_add, blacklist_remove,
/// exempt_add and exempt_remove (`entry`, a pattern), upstream_proxy (`address`,
/// `user`, `password`; an empty password keeps the one in force).
std::variant<settings_change, std::string> apply_switch(const form_fields& form,
                                                        const settings& now,
                                                        const std::string& user_agent);

}  // namespace settings_page
