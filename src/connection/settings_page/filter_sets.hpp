#pragma once

#include "config/settings.hpp"

namespace settings_page {

/// The filter sets the settings page switches between.
enum class filter_set {
  standard,        ///< the one the proxy writes on its first start
  todays_widgets,  ///< the set shipped in examples/todays-widgets
  own,             ///< anything else: written by hand
};

/// `values` with the filters (both lists) of `set`; everything else kept. `set` must
/// not be `own`.
settings with_filter_set(settings values, filter_set set);

/// Which set the filters of `values` are, filter for filter.
filter_set filter_set_of(const settings& values);

}  // namespace settings_page
