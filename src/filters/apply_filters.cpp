#include "filters/apply_filters.hpp"

#include "config/settings.hpp"
#include "filters/filter_budget.hpp"

std::string apply_filters(const settings& config, const std::string& document) {
  filter_budget_scope budget;
  // The page is copied only when a filter rewrites it.
  const std::string* current = &document;
  std::string kept;
  std::string scratch;
  bool changed = false;
  for (const auto& f : config.filters) {
    if (!f || !f->apply(*current, scratch)) continue;
    if (scratch != *current) changed = true;
    kept.swap(scratch);
    current = &kept;
  }
  if (!changed) return *current;

  // The second list only adds to pages the main list actually changed.
  for (const auto& g : config.filters_append_on_match) {
    if (!g || !g->apply(*current, scratch)) continue;
    kept.swap(scratch);
    current = &kept;
  }
  return kept;
}
