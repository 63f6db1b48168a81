/*
 * Adds a textual check of each incoming_whitelist entry to the problems found by compiling the
 * settings, and counts every entry of the six lists.
 */
#include "main/workbench/settings_check.hpp"

#include <boost/asio/ip/address.hpp>

#include "filters/filter_text.hpp"

namespace {

void check_addresses(const std::vector<std::string>& addresses, settings_check& check) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string where = "incoming_whitelist #" + std::to_string(i + 1);
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(addresses[i], error);
    if (error) {
      check.problems.push_back(
          {where, quoted_excerpt(addresses[i]) + " is no IP address: no client ever matches it"});
    } else if (address.to_string() != addresses[i]) {
      check.problems.push_back({where, quoted_excerpt(addresses[i]) +
                                           " never matches: clients are compared as " +
                                           quoted_excerpt(address.to_string())});
    }
  }
}

}  // namespace

settings_check check_settings(const compiled_settings& compiled) {
  const settings& values = compiled.values;
  // Filters and patterns are counted here but judged only by compiled.problems(); the addresses
  // are checked below.
  settings_check check{values.filters.size() + values.filters_append_on_match.size() +
                           values.user_agent_whitelist_for_filtering.size() +
                           values.url_blacklist.size() + values.https_filtering_exempt.size() +
                           values.incoming_whitelist.size(),
                       compiled.problems()};
  check_addresses(values.incoming_whitelist, check);
  return check;
}
