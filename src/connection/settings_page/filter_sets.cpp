/*
 * Maps the page's named filter sets to real filter lists: the standard settings, and the settings
 * parsed from the compiled-in today's-widgets config.xml. Each is built once, on first use.
 * with_filter_set copies a set's two filter lists into the given settings. filter_set_of
 * recognises a set by comparing both lists filter by filter.
 */
#include "connection/settings_page/filter_sets.hpp"

#include <sstream>

#include "config/config.hpp"
#include "config/standard_settings.hpp"

// The text of examples/todays-widgets/config.xml, compiled in (todays_widgets.cpp.in).
extern const char* const todays_widgets_config_xml;

namespace settings_page {

namespace {

const settings& settings_of(filter_set set) {
  static const settings standard = standard_settings();
  static const settings todays = [] {
    std::istringstream in(todays_widgets_config_xml);
    return load_settings(in);
  }();
  // Any other value, own included, falls back to the standard set.
  return set == filter_set::todays_widgets ? todays : standard;
}

bool same_filters(const filter_list& a, const filter_list& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Filters are compared by description_html alone; a null entry on either side counts as a
    // difference.
    if (!a[i] || !b[i] || a[i]->description_html() != b[i]->description_html()) return false;
  }
  return true;
}

}  // namespace

settings with_filter_set(settings values, filter_set set) {
  const settings& source = settings_of(set);
  values.filters = source.filters;
  values.filters_append_on_match = source.filters_append_on_match;
  return values;
}

filter_set filter_set_of(const settings& values) {
  for (const filter_set set : {filter_set::standard, filter_set::todays_widgets}) {
    const settings& source = settings_of(set);
    if (same_filters(values.filters, source.filters) &&
        same_filters(values.filters_append_on_match, source.filters_append_on_match)) {
      return set;
    }
  }
  return filter_set::own;
}

}  // namespace settings_page
