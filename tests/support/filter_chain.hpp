#pragma once

#include <string>

#include "config/settings.hpp"
#include "filters/apply_filters.hpp"

/// Both filter lists of `config` over `document`: the page the proxy would send.
inline std::string apply_filters(const settings& config, const std::string& document) {
  std::string result;
  std::string spare;
  if (!apply_filters(config.filters, config.filters_append_on_match, document, result, spare)) {
    return document;
  }
  return result;
}
