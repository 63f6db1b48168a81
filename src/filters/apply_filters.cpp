#include "filters/apply_filters.hpp"

#include "config/settings.hpp"

std::string apply_filters(const settings& config, const std::string& document) {
  std::string current = document;
  bool changed = false;
  for (const auto& f : config.filters) {
    if (!f || !f->matched(current)) continue;
    std::string result = f->replace(current);
    if (result != current) changed = true;
    current = std::move(result);
  }
  if (!changed) return current;

  // The second list only adds to pages the main list actually changed.
  for (const auto& g : config.filters_append_on_match) {
    if (g && g->matched(current)) current = g->replace(current);
  }
  return current;
}
