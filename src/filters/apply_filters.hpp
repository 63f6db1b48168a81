#pragma once

#include <string>

class settings;

/// Runs the main filter list of `config` over `document`; when that changed
/// the bytes, runs the append-on-match list over the result too. Returns the
/// document to send. Errors of a filter (an expression that does not compile
/// raises boost::xpressive::regex_error) are passed on to the caller, and so
/// is filter_budget_exceeded (filters/filter_budget.hpp) when the page would
/// take more than about a second of CPU time, or too much stack, to match:
/// the page should then be sent as received.
std::string apply_filters(const settings& config, const std::string& document);

/// The same chain, writing into memory the caller keeps from page to page: returns
/// true with the filtered page in `result` when the chain changed the page, false
/// (the page is to be sent as it is) otherwise. `spare` is working space. Both lend
/// their capacity; `document` itself is never modified, so it can still go out as
/// received when a filter throws.
bool apply_filters(const settings& config, const std::string& document, std::string& result,
                   std::string& spare);
