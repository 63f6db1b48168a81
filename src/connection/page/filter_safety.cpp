#include "connection/page/filter_safety.hpp"

#include <exception>
#include <string>
#include <vector>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "filters/apply_filters.hpp"
#include "filters/engine/filter_budget.hpp"
#include "filters/filter_observer.hpp"
#include "filters/engine/regex_engine.hpp"

namespace {

/// Logs a failure of the filter chain, naming the failing expression when it can be
/// found; the page then goes out as received.
bool report_filter_failure(const compiled_settings& settings, const std::exception& e,
                           int session_id) {
  const filter* broken =
      dynamic_cast<const invalid_expression*>(&e) ? settings.first_broken_filter() : nullptr;
  if (broken) {
    quarn::log(quarn::error,
               boost::format("[%1%]Filter failed, page sent as received (%2%): %3%") % session_id %
                   broken->name() % e.what());
  } else {
    quarn::log(quarn::error, boost::format("[%1%]Filter failed, page sent as received: %2%") %
                                 session_id % e.what());
  }
  return false;
}

/// Counts the replacements made by the filters of the main list that changed the page:
/// the widgets a page lost.
class replacement_counter final : public filter_chain_observer {
 public:
  std::size_t total = 0;

  void filter_starting(list which, std::size_t, const filter&, const std::string&) override {
    counting_ = which == list::filters;
    pending_ = 0;
  }
  void replaced(std::size_t, std::size_t, std::size_t, std::size_t) override { ++pending_; }
  void filter_finished(const std::string&, bool changed) override {
    if (counting_ && changed) total += pending_;
  }

 private:
  bool counting_ = false;
  std::size_t pending_ = 0;
};

/// The chain over `document`, its replacements counted into `report` when given.
bool run_chain(const compiled_settings& settings, const std::string& document,
               std::string& result, std::string& spare, chain_report* report) {
  replacement_counter counter;
  const bool changed = apply_filters_observed(settings.filters(),
                                              settings.filters_append_on_match(), document,
                                              result, spare, counter);
  if (report != nullptr) report->replacements = changed ? counter.total : 0;
  return changed;
}

/// Records a failed run in `report`, when given.
void note_failure(chain_report* report) {
  if (report != nullptr) *report = chain_report{0, true};
}

}  // namespace

bool is_user_agent_whitelisted_safely(const compiled_settings& settings,
                                      const std::string& user_agent, int session_id) {
  const compiled_patterns& patterns = settings.user_agent_whitelist;
  if (!patterns.invalid().empty()) {
    if (patterns.first_report()) {
      for (const auto& bad : patterns.invalid()) {
        quarn::log(quarn::error,
                   boost::format("[%1%]Invalid user_agent_whitelist_for_filtering pattern, no "
                                 "page is filtered (%2%): %3%") %
                       session_id % bad.pattern % bad.reason);
      }
    }
    return false;
  }
  // A browser sends the same User-Agent with every request, and the standard patterns
  // begin with ".*", which costs a backtracking pass per position: each worker keeps
  // its last answer, for the same patterns and the same User-Agent only.
  struct last_answer {
    std::vector<std::string> patterns;
    std::string user_agent;
    bool whitelisted = false;
    bool valid = false;
  };
  thread_local last_answer last;
  const auto& listed = settings.values.user_agent_whitelist_for_filtering;
  if (last.valid && last.user_agent == user_agent && last.patterns == listed) {
    return last.whitelisted;
  }
  const bool whitelisted = settings.is_user_agent_whitelisted(user_agent);
  last.valid = false;  // stays unset should a copy below throw
  last.patterns = listed;
  last.user_agent = user_agent;
  last.whitelisted = whitelisted;
  last.valid = true;
  return whitelisted;
}

filtering_refusal request_filtering_refusal(const compiled_settings& settings, const std::string& path,
                                            const std::string& user_agent, int session_id) {
  if (!settings.values.use_fetching) return filtering_refusal::filtering_off;
  if (path.find("calmpage=off") != std::string::npos) return filtering_refusal::opted_out;
  if (!is_user_agent_whitelisted_safely(settings, user_agent, session_id)) {
    return filtering_refusal::browser_not_listed;
  }
  return filtering_refusal::none;
}

bool apply_filters_safely(const compiled_settings& settings, const std::string& document,
                          std::string& result, std::string& spare, int session_id,
                          chain_report* report) {
  if (report != nullptr) *report = chain_report{};
  try {
    return run_chain(settings, document, result, spare, report);
  } catch (const std::exception& e) {
    note_failure(report);
    return report_filter_failure(settings, e, session_id);
  }
}

std::optional<bool> apply_filters_within(const compiled_settings& settings, const std::string& document,
                                         std::string& result, std::string& spare,
                                         int session_id, std::chrono::nanoseconds cpu_slice,
                                         chain_report* report) {
  if (report != nullptr) *report = chain_report{};
  try {
    // The outermost budget on the thread: the chain's own scopes keep to it.
    filter_budget_scope slice(cpu_slice);
    return run_chain(settings, document, result, spare, report);
  } catch (const filter_budget_exceeded&) {
    // Past the slice (or the stack bound): the run with the whole budget decides.
    result.clear();
    spare.clear();
    return std::nullopt;
  } catch (const std::exception& e) {
    note_failure(report);
    return report_filter_failure(settings, e, session_id);
  }
}
