#pragma once

#include <string>

#include "config/compiled_settings.hpp"
#include "filters/apply_filters.hpp"

/// Both filter lists of compiled settings over `document`: the page the proxy would send.
inline std::string apply_filters(const compiled_settings& compiled, const std::string& document) {
  std::string result;
  std::string spare;
  if (!apply_filters(compiled.filters(), compiled.filters_append_on_match(), document, result,
                     spare)) {
    return document;
  }
  return result;
}

/// Both filter lists of `config`, compiled for this one page.
inline std::string apply_filters(const settings& config, const std::string& document) {
  return apply_filters(compiled_settings(config), document);
}
