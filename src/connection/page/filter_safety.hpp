#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class compiled_settings;

/// What one run of the filter chain over a page did, for the proxy's counters.
struct chain_report {
  /// Pieces of the page the main filter list replaced.
  std::size_t replacements = 0;
  /// A filter failed (or the page ran out of budget): the page goes out as received.
  bool failed = false;
};

/// Whether the settings whitelist `user_agent` for filtering. Never throws: a pattern
/// list with a pattern that does not compile whitelists no browser; its bad patterns
/// are logged at error the first time it is asked.
bool is_user_agent_whitelisted_safely(const compiled_settings& settings, const std::string& user_agent,
                                      int session_id);

/// Why a request's page would not be filtered, or `none` when it may be.
enum class filtering_refusal {
  none,               ///< the page may be filtered
  filtering_off,      ///< `use_fetching` is off
  opted_out,          ///< the path holds "calmpage=off"
  browser_not_listed  ///< no `user_agent_whitelist_for_filtering` pattern matches
};

/// Whether the response to a request for `path` (with its query) from a browser sending
/// `user_agent` may be filtered, and if not, why. Never throws (see
/// is_user_agent_whitelisted_safely).
filtering_refusal request_filtering_refusal(const compiled_settings& settings, const std::string& path,
                                            const std::string& user_agent, int session_id);

/// Runs the settings' filter lists over `document`: true with the page to send in
/// `result` when the filters changed it, false when `document` is to be sent as it is.
/// When a filter fails (an expression that does not compile, a page over its matching
/// budget), logs it at error, naming the failing expression when it can be found, and
/// returns false. `result` and `spare` are working memory the caller keeps. `report`,
/// when given, receives what the run did.
bool apply_filters_safely(const compiled_settings& settings, const std::string& document,
                          std::string& result, std::string& spare, int session_id,
                          chain_report* report = nullptr);

/// `apply_filters_safely` with at most `cpu_slice` of this thread's CPU time for the
/// whole chain: nothing when the chain ran past it (nothing logged; `result` and
/// `spare` hold no page then), and the page is to be filtered again with its whole
/// budget; otherwise what `apply_filters_safely` returns, failures logged alike.
std::optional<bool> apply_filters_within(const compiled_settings& settings, const std::string& document,
                                         std::string& result, std::string& spare,
                                         int session_id, std::chrono::nanoseconds cpu_slice,
                                         chain_report* report = nullptr);
