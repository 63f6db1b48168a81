#include "main/workbench/settings_check.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/xpressive/xpressive_dynamic.hpp>

#include "filters/engine/regex_engine.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"
#include "main/workbench/filter_naming.hpp"

namespace {

void check_filters(const filter_list& list, filter_chain_observer::list which,
                   settings_check& check) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) continue;
    ++check.checked;
    if (const auto* regex = dynamic_cast<const regex_replace_filter*>(list[i].get())) {
      try {
        const regex_engine compiled(regex->search_expression);
      } catch (const invalid_expression& e) {
        check.problems.push_back(
            {filter_label(which, i),
             "invalid expression " + quoted_excerpt(regex->search_expression) + ": " + e.what()});
      }
    } else if (const auto* replace = dynamic_cast<const replace_filter*>(list[i].get())) {
      if (replace->replace_part < replace_filter::html ||
          replace->replace_part > replace_filter::body) {
        check.problems.push_back(
            {filter_label(which, i), "replace_part " + std::to_string(replace->replace_part) +
                                         " names no element (0 html, 1 head, 2 body): the "
                                         "filter never changes a page"});
      }
    }
  }
}

void check_patterns(const std::vector<std::string>& patterns, const std::string& name,
                    settings_check& check) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    ++check.checked;
    try {
      boost::xpressive::sregex::compile(patterns[i]);
    } catch (const boost::xpressive::regex_error& e) {
      check.problems.push_back(
          {name + " #" + std::to_string(i + 1),
           "invalid pattern " + quoted_excerpt(patterns[i]) + ": " + e.what()});
    }
  }
}

void check_addresses(const std::vector<std::string>& addresses, settings_check& check) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    ++check.checked;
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

settings_check check_settings(const settings& values) {
  settings_check check;
  check_filters(values.filters, filter_chain_observer::list::filters, check);
  check_filters(values.filters_append_on_match, filter_chain_observer::list::append_on_match,
                check);
  check_patterns(values.user_agent_whitelist_for_filtering, "user_agent_whitelist_for_filtering",
                 check);
  check_patterns(values.url_blacklist, "url_blacklist", check);
  check_patterns(values.https_filtering_exempt, "https_filtering_exempt", check);
  check_addresses(values.incoming_whitelist, check);
  return check;
}
