/*
 * Does calmpage-filter's work once its options are parsed: loads and compiles the settings, then
 * either checks them or handles each page in turn. Each page is read, tested against the proxy's
 * refusal and size limit, then filtered plainly or with a chain_recorder watching. The statuses of
 * all pages fold into one exit status, in which any error outweighs any change. Pages and the
 * --explain report go to `out`; notes and errors go to `err`, except an --explain failure, which
 * is reported in `out`.
 */
#include "main/workbench/workbench_run.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "connection/page/file_fetcher.hpp"
#include "connection/page/filter_safety.hpp"
#include "connection/page/url_blacklist_check.hpp"
#include "filters/apply_filters.hpp"
#include "main/workbench/chain_report.hpp"
#include "main/workbench/filter_naming.hpp"
#include "main/workbench/settings_check.hpp"
#include "main/workbench/workbench_settings.hpp"
#include "http/url_parts.hpp"

namespace {

/// Stands for the session number in the log lines of the code shared with the proxy.
constexpr int workbench_session = 0;

std::string page_name(const std::string& page) {
  return page == "-" ? "standard input" : page;
}

/// The whole page, bytes as they are; nothing when it cannot be read.
std::optional<std::string> read_page(const std::string& page, std::ostream& err) {
  std::string text;
  if (page == "-") {
    // Reads to the end, so an empty input gives an empty page, not a failure.
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (!std::cin.bad()) return text;
  } else {
    std::ifstream in(page, std::ios::binary);
    // A file that cannot be opened falls through to the error message, and the caller counts it as
    // an error.
    if (in) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.bad()) return text;
    }
  }
  err << "calmpage-filter: " << page_name(page) << ": cannot read: " << std::strerror(errno)
      << "\n";
  return std::nullopt;
}

/// The path and query of `url` as the proxy reads them from a request line.
std::string path_of(const std::string& url) {
  if (url.starts_with("/")) return url;
  const url_parts parts = split_url(url);
  return (parts.path.empty() ? std::string("/") : parts.path) + parts.query;
}

/// Why the proxy would leave every page alone for the browser and address given, or
/// nothing when it would filter them (or when neither was given: the chain then runs
/// regardless).
std::optional<std::string> proxy_refusal(const workbench_options& options,
                                         const compiled_settings& values) {
  if (!options.user_agent && !options.url) return std::nullopt;
  // The blacklist is tested before the path and browser decisions, so a blacklisted URL is
  // reported as such even when other refusals would also apply.
  if (options.url && is_url_blacklisted_safely(values, *options.url, workbench_session)) {
    return "the proxy refuses this URL (it matches url_blacklist)";
  }
  // Without a URL, "/" stands for the path.
  const std::string path = options.url ? path_of(*options.url) : "/";
  switch (request_filtering_refusal(values, path, options.user_agent.value_or(""),
                                    workbench_session)) {
    case filtering_refusal::none: return std::nullopt;
    case filtering_refusal::filtering_off: return "use_fetching is off in these settings";
    case filtering_refusal::opted_out: return "the URL's path holds calmpage=off";
    case filtering_refusal::browser_not_listed:
      // With only --url given, an empty User-Agent is passed and fails the whitelist, which the
      // user never asked about.
      if (!options.user_agent) return std::nullopt;  // no browser given: not asked
      return "no pattern of user_agent_whitelist_for_filtering matches this User-Agent";
  }
  return std::nullopt;
}

int check(const compiled_settings& values, std::ostream& out) {
  const settings_check result = check_settings(values);
  for (const settings_problem& problem : result.problems) {
    out << problem.where << ": " << problem.what << "\n";
  }
  out << result.checked << " filters, patterns and addresses checked, " << result.problems.size()
      << (result.problems.size() == 1 ? " problem" : " problems") << "\n";
  // No problem gives exit 0, any problem gives 2; "no change" (1) never comes from a check.
  return result.problems.empty() ? page_changed : workbench_error;
}

/// Prints the filtered page (or the page as received when the chain failed, which is
/// what the proxy sends then).
int filter_page(const compiled_settings& values, const std::string& name,
                const std::string& page, std::ostream& out, std::ostream& err) {
  std::string result;
  std::string spare;
  try {
    // A true result means the chain changed the page and `result` holds the output; otherwise the
    // page is printed as given.
    if (apply_filters(values.filters(), values.filters_append_on_match(), page, result, spare)) {
      out << result;
      return page_changed;
    }
    out << page;
    return page_unchanged;
  } catch (const std::exception& e) {
    err << "calmpage-filter: " << name << ": the filter chain failed (" << e.what()
        << "); the proxy would send the page as received. --explain names the filter.\n";
    // The page is still printed on failure, matching what the proxy sends.
    out << page;
    return workbench_error;
  }
}

/// Prints what every filter did to the page.
/// Compiled before the run, so a filter's time is its matching alone, as on the proxy.
int explain_page(const compiled_settings& values, const std::string& name,
                 const std::string& page, std::ostream& out) {
  chain_recorder recorder;
  std::string result;
  std::string spare;
  out << name << ":\n";
  try {
    const bool changed = apply_filters_observed(values.filters(), values.filters_append_on_match(),
                                                page, result, spare, recorder);
    write_chain_report(out, recorder, page);
    if (!changed) {
      out << "  page unchanged (" << page.size() << " bytes)\n";
      return page_unchanged;
    }
    out << "  page changed: " << page.size() << " -> " << result.size() << " bytes\n";
    return page_changed;
  } catch (const std::exception& e) {
    // Written on failure too, so the filters that ran before the failure are still shown.
    write_chain_report(out, recorder, page);
    // An unfinished last run is the filter that threw; with no run, or a finished one, the failure
    // came from outside any filter.
    const std::string failed = recorder.runs.empty() || recorder.runs.back().finished
                                   ? std::string("the chain")
                                   : filter_label(recorder.runs.back().which,
                                                  recorder.runs.back().index);
    out << "  " << failed << " failed: " << e.what()
        << "; the proxy would send the page as received\n";
    return workbench_error;
  }
}

}  // namespace

int run_workbench(const workbench_options& options, std::ostream& out, std::ostream& err) {
  // --help answers alone and exits 0, before any settings are loaded.
  if (options.help) {
    out << workbench_usage;
    return page_changed;
  }
  std::optional<workbench_settings> loaded;
  try {
    // Unreadable settings end the run with exit 2 before any page is read.
    loaded = load_workbench_settings(options.config_path);
  } catch (const std::exception& e) {
    err << "calmpage-filter: " << e.what() << "\n";
    return workbench_error;
  }
  err << "calmpage-filter: " << loaded->source << "\n";
  // Compiled once and reused for every page.
  const compiled_settings values(std::move(loaded->values));
  if (options.check) return check(values, out);

  // The refusal depends only on options and settings, so it is decided once for all pages.
  const std::optional<std::string> refusal = proxy_refusal(options, values);
  if (refusal) {
    err << "calmpage-filter: the proxy would not filter these pages: " << *refusal << "\n";
  } else if (!values.values.use_fetching) {
    // Only a note: the chain still runs over every page.
    err << "calmpage-filter: use_fetching is off in these settings, so the proxy filters "
           "nothing; running the chain anyway\n";
  }

  bool any_changed = false;
  bool any_error = false;
  for (const std::string& page_argument : options.pages) {
    const std::string name = page_name(page_argument);
    const std::optional<std::string> page = read_page(page_argument, err);
    if (!page) {
      any_error = true;
      // A page that cannot be read marks an error, but the remaining pages are still handled.
      continue;
    }
    std::optional<std::string> left_alone = refusal;
    // A page longer than file_fetcher::page_limit is left alone, as on the proxy, and printed
    // unchanged.
    if (!left_alone && page->size() > file_fetcher::page_limit) {
      left_alone = "larger than the 10 MiB the proxy filters";
    }
    int status;
    if (left_alone) {
      if (options.explain) {
        out << name << ":\n  not filtered: " << *left_alone << "\n";
      } else {
        out << *page;
      }
      // A page left alone counts as unchanged, never as an error.
      status = page_unchanged;
    } else {
      status = options.explain ? explain_page(values, name, *page, out)
                               : filter_page(values, name, *page, out, err);
    }
    // Statuses 0, 1 and 2 across pages end in 2; 0 and 1 end in 0; only 1s end in 1.
    any_changed = any_changed || status == page_changed;
    any_error = any_error || status == workbench_error;
  }
  // Flushed here, since main returns the status straight away.
  out.flush();
  if (any_error) return workbench_error;
  return any_changed ? page_changed : page_unchanged;
}
