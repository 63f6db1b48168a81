// The filter chain run within a CPU slice: a page that needs more is handed back
// untouched and unlogged, every other outcome is the one the full run gives.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/standard_settings.hpp"
#include "connection/page/filter_safety.hpp"
#include "support/filter_chain.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"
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
    const auto outcome = apply_filters_within(compiled_settings(c.chain), widget_page, result, spare, 7, c.slice);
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

std::shared_ptr<filter> regex(const std::string& expression, const std::string& format) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  return f;
}

TEST(apply_filters_safely, reports_the_replacements_of_the_main_list_and_failures) {
  // A filter that rewrites its matches as themselves (no change, not counted), one that
  // wraps the body (counts once when it changes the page), and a second list whose
  // matches are no widgets.
  auto wrap = std::make_shared<replace_filter>();
  wrap->replace_code = "[[$--BODY--$]]";
  settings chain;
  chain.filters = {regex("<b>.*?</b>", "-"), regex("<i>.*?</i>", "[CONTENT]"), wrap};
  chain.filters_append_on_match = {regex("y", "z")};
  const compiled_settings compiled(chain);
  struct counted {
    std::string page;
    std::size_t replacements;
  };
  for (const counted& c : {counted{"<html><body>x<b>1</b>y<b>2</b><b>3</b><i>4</i></body></html>", 4},
                           counted{"<html><body>x<i>4</i></body></html>", 1},
                           counted{"<p><b>1</b><i>4</i></p>", 1},
                           counted{"<p><i>4</i> and nothing else</p>", 0}}) {
    SCOPED_TRACE(c.page);
    std::string result, spare;
    chain_report report{99, true};
    apply_filters_safely(compiled, c.page, result, spare, 7, &report);
    EXPECT_EQ(report.replacements, c.replacements);
    EXPECT_FALSE(report.failed);
  }

  log_capture logs;
  std::string result, spare;
  chain_report report;
  EXPECT_FALSE(apply_filters_safely(compiled_settings(standard_plus("(unclosed[")), widget_page, result, spare, 7,
                                    &report));
  EXPECT_TRUE(report.failed);
  EXPECT_EQ(report.replacements, 0u);
}

}  // namespace
