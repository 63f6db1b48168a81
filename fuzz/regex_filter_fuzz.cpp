// The standard regex filters and the whole standard filter chain over fuzzed pages.
// A search that runs out of its page's CPU budget throws filter_budget_exceeded out
// of here, so a page that sends the matching super-linear is reported as a finding.

#include "config/compiled_settings.hpp"
#include "config/standard_settings.hpp"
#include "filters/apply_filters.hpp"
#include "filters/regex_replace_filter.hpp"
#include "fuzz_support.hpp"

namespace {

const compiled_settings& standard() {
  static const compiled_settings values(standard_settings());
  return values;
}

// The standard template adds this many bytes around each match. Computed on first
// use: the template is a global of another file.
std::size_t comment_overhead() {
  static const std::size_t bytes = standard_comment_format.size() - std::string("[CONTENT]").size();
  return bytes;
}

void check_filter(const filter& f, const std::string& document) {
  const bool matched = f.matched(document);
  const std::string result = f.replace(document);
  if (!matched) {
    fuzz::check(result == document, "page without a match changed");
    return;
  }
  fuzz::check(result.size() > document.size(), "a match was replaced by less than itself");
  // An identifier placeholder inside a match is expanded too (16 characters for 12),
  // so only pages without one grow by whole comment wrappers.
  if (document.find(match_guid_placeholder) != std::string::npos) return;
  fuzz::check((result.size() - document.size()) % comment_overhead() == 0,
              "replacement is not the matches wrapped in comments");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string document(reinterpret_cast<const char*>(data), size);
  for (const auto& f : standard().filters()) check_filter(*f, document);

  std::string result;
  std::string spare;
  if (apply_filters(standard().filters(), standard().filters_append_on_match(), document, result,
                    spare)) {
    fuzz::check(result.size() >= document.size(), "the chain lost bytes");
  }
  return 0;
}
