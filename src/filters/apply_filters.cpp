#include "filters/apply_filters.hpp"

#include "filters/engine/filter_budget.hpp"

bool apply_filters(const filter_list& filters, const filter_list& append_on_match,
                   const std::string& document, std::string& result, std::string& spare) {
  filter_budget_scope budget;
  // Each filter reads the latest version and writes into whichever of the two
  // strings does not hold it; the page is never copied for a filter that does
  // not apply.
  const std::string* current = &document;
  const auto run = [&](const filter& f) {
    std::string& output = current == &result ? spare : result;
    if (!f.apply(*current, output)) return false;
    const bool changed = output != *current;
    current = &output;
    return changed;
  };
  bool changed = false;
  for (const auto& f : filters) {
    if (f && run(*f)) changed = true;
  }
  if (!changed) return false;

  // The second list only adds to pages the main list actually changed.
  for (const auto& g : append_on_match) {
    if (g) run(*g);
  }
  if (current == &spare) result.swap(spare);
  return true;
}
