#include "filters/apply_filters.hpp"

#include "filters/engine/filter_budget.hpp"

namespace {

/// What the proxy runs: the filters alone.
struct unobserved {
  using list = filter_chain_observer::list;
  void starting(list, std::size_t, const filter&, const std::string&) {}
  bool apply(const filter& f, const std::string& input, std::string& output) {
    return f.apply(input, output);
  }
  void finished(const std::string&, bool) {}
};

/// The workbench's run: each filter announced, its replacements reported.
struct observed {
  using list = filter_chain_observer::list;
  filter_chain_observer& observer;
  void starting(list which, std::size_t index, const filter& f, const std::string& input) {
    observer.filter_starting(which, index, f, input);
  }
  bool apply(const filter& f, const std::string& input, std::string& output) {
    return f.apply_observed(input, output, observer);
  }
  void finished(const std::string& page, bool changed) { observer.filter_finished(page, changed); }
};

/// The chain, once for each of the two above; the plain one compiles to no more than
/// the filter calls.
template <class Watch>
bool run_chain(const compiled_filters& filters, const compiled_filters& append_on_match,
               const std::string& document, std::string& result, std::string& spare,
               Watch watch) {
  using list = filter_chain_observer::list;
  filter_budget_scope budget;
  // Each filter reads the latest version and writes into whichever of the two
  // strings does not hold it; the page is never copied for a filter that does
  // not apply.
  const std::string* current = &document;
  const auto run = [&](list which, std::size_t index, const filter& f) {
    watch.starting(which, index, f, *current);
    std::string& output = current == &result ? spare : result;
    if (!watch.apply(f, *current, output)) {
      watch.finished(*current, false);
      return false;
    }
    const bool changed = output != *current;
    current = &output;
    watch.finished(output, changed);
    return changed;
  };
  bool changed = false;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (filters[i] && run(list::filters, i, *filters[i])) changed = true;
  }
  if (!changed) return false;

  // The second list only adds to pages the main list actually changed.
  for (std::size_t i = 0; i < append_on_match.size(); ++i) {
    if (append_on_match[i]) run(list::append_on_match, i, *append_on_match[i]);
  }
  if (current == &spare) result.swap(spare);
  return true;
}

}  // namespace

bool apply_filters(const compiled_filters& filters, const compiled_filters& append_on_match,
                   const std::string& document, std::string& result, std::string& spare) {
  return run_chain(filters, append_on_match, document, result, spare, unobserved{});
}

bool apply_filters_observed(const compiled_filters& filters, const compiled_filters& append_on_match,
                            const std::string& document, std::string& result,
                            std::string& spare, filter_chain_observer& observer) {
  return run_chain(filters, append_on_match, document, result, spare, observed{observer});
}
