// The filter chain run within a CPU slice: a page that needs more is handed back
// untouched and unlogged, every other outcome is the one the full run gives.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/standard_settings.hpp"
#include "connection/filter_safety.hpp"
#include "support/filter_chain.hpp"
#include "filters/regex_replace_filter.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace std::chrono_literals;

settings standard_plus(const std::string& expression) {
  settings chain = standard_settings();
  auto extra = std::make_shared<regex_replace_filter>();
  extra->search_expression = expression;
  extra->replace_format = "x";
  chain.filters.push_back(extra);
  return chain;
}

/// A widget for the standard filters and a run of letters for the runaway expression.
const std::string widget_page =
    "<html><head><title>t</title></head><body><p>hello</p>"
    "<iframe src=\"http://127.0.0.1/facebook.com/plugins/like.php?href=x\" width=\"90\"></iframe>" +
    std::string(64, 'a') + "</body></html>";

TEST(apply_filters_within, gives_back_a_page_past_its_slice_and_keeps_every_other_outcome) {
  struct case_ {
    const char* name;
    settings chain;
    std::chrono::nanoseconds slice;
    std::optional<bool> expected;  // nothing: past the slice
    bool logged;
  };
  const case_ cases[] = {
      {"finished in its slice", standard_settings(), 10s, true, false},
      // Nested repeats kept off the linear-time engine: runs far past 2 ms.
      {"runaway expression", standard_plus("(a|aa)+(?=b)c"), 2ms, std::nullopt, false},
      {"expression that does not compile", standard_plus("(unclosed["), 10s, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture logs;
    std::string result, spare;
    const auto outcome = apply_filters_within(c.chain, widget_page, result, spare, 7, c.slice);
    EXPECT_EQ(outcome, c.expected);
    if (outcome == std::optional<bool>(true)) {
      EXPECT_EQ(result, apply_filters(standard_settings(), widget_page));
    }
    if (!outcome) {
      EXPECT_TRUE(result.empty() && spare.empty());
    }
    bool errors = false;
    for (const auto& entry : logs.entries()) errors |= entry.level == quarn::error;
    EXPECT_EQ(errors, c.logged);
  }
}

}  // namespace
