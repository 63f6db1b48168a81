#pragma once

#include <string>

#include "filters/filter.hpp"
#include "filters/filter_observer.hpp"

/// Runs the `filters` list (compiled forms, see filter::compiled) over `document`; when that changed the bytes, runs
/// the `append_on_match` list over the result too. Returns true with the
/// filtered page in `result` when the chain changed the page, false (the page is
/// to be sent as it is) otherwise. `spare` is working space; both lend their
/// capacity, so the caller keeps them from page to page. `document` itself is
/// never modified, so it can still go out as received when a filter throws:
/// invalid_expression (filters/engine/regex_engine.hpp) for an expression that
/// does not compile, and filter_budget_exceeded (filters/engine/filter_budget.hpp)
/// when the page would take more than about a second of CPU time, or too much
/// stack, to match.
bool apply_filters(const compiled_filters& filters, const compiled_filters& append_on_match,
                   const std::string& document, std::string& result, std::string& spare);

/// `apply_filters`, telling `observer` of each filter as it runs and of each
/// replacement it makes (the filter workbench's report). Same results, same throws.
bool apply_filters_observed(const compiled_filters& filters, const compiled_filters& append_on_match,
                            const std::string& document, std::string& result,
                            std::string& spare, filter_chain_observer& observer);
