// The replacements a filter reports to an observer account for its whole output: the
// bytes between them come from its input unchanged, and the output is apply's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/compiled_settings.hpp"
#include "config/standard_settings.hpp"
#include "filters/apply_filters.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"
#include "support/log_capture.hpp"

namespace {

// One reported replacement: where it lies in the input, and where its replacement text lies in the
// output.
struct span {
  std::size_t position, length, output_position, output_length;
};

// Spans are stored in the order replaced() is called, and rebuild requires that order to be
// ascending.
class span_collector : public match_observer {
 public:
  std::vector<span> spans;
  void replaced(std::size_t position, std::size_t length, std::size_t output_position,
                std::size_t output_length) override {
    spans.push_back({position, length, output_position, output_length});
  }
};

/// The output rebuilt from the input and the reported spans; fails the test when the
/// spans are out of order or do not line up.
std::string rebuild(const std::string& input, const std::string& output,
                    const std::vector<span>& spans) {
  std::string rebuilt;
  std::size_t from = 0;
  for (const span& s : spans) {
    EXPECT_GE(s.position, from);
    // The span's output position must equal the bytes rebuilt so far plus the unchanged gap before
    // it. For example, in "abc" with "b" replaced by "XX", output_position is 0 + (1 - 0) = 1, and
    // the result is "aXXc".
    EXPECT_EQ(s.output_position, rebuilt.size() + (s.position - from));
    rebuilt.append(input, from, s.position - from);
    rebuilt.append(output, s.output_position, s.output_length);
    from = s.position + s.length;
  }
  // The input left after the last span is copied unchanged. With no spans, this is the whole
  // input.
  rebuilt.append(input, from, std::string::npos);
  return rebuilt;
}

std::shared_ptr<filter> regex(const std::string& expression, const std::string& format,
                              bool encode = false) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  f->html_encode_matches = encode;
  return f;
}

std::shared_ptr<filter> replace(std::int32_t part, const std::string& code) {
  auto f = std::make_shared<replace_filter>();
  f->replace_part = part;
  f->replace_code = code;
  return f;
}

struct observed_case {
  std::string name;
  std::shared_ptr<filter> f;
  std::string page;
  // The number of replaced() calls expected. For example, "q*" on "abc" matches empty at offsets
  // 0, 1, 2 and 3, giving 4.
  std::size_t replacements;
};

TEST(filter_observer, reported_spans_rebuild_the_output_apply_gives) {
  log_capture quiet;
  const std::string page =
      "<html><head><title>t</title></head><body><p>x</p>a ab <b>x</b></body></html> tail";
  const std::vector<observed_case> cases = {
      {"plain matches", regex("x", "[CONTENT][CONTENT]"), page, 2},
      {"html encoded", regex("<b>", "{[CONTENT]}", true), page, 1},
      // The look-ahead's match is placed at the text's first occurrence, before it.
      {"look-ahead", regex("a(?=b)", "<A>"), "a ab", 2},
      {"empty matches", regex("q*", "."), "abc", 4},
      {"identifier placeholder", regex("p", "[MATCH_GUID]"), page, 2},
      {"body", replace(replace_filter::body, "<i>[$--BODY--$]</i>"), page, 1},
      {"head", replace(replace_filter::head, "[$--HEAD--$][$--HEAD--$]"), page, 1},
      {"html", replace(replace_filter::html, "[$--BODY--$]"), page, 1},
      {"body to the end", replace(replace_filter::body, "B"), "</body></html><html><body>open", 1},
      {"no head", replace(replace_filter::head, "H"), "<html><body>x</body></html>", 0},
  };
  for (const observed_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plain;
    // The plain apply gives the expected output and changed flag, and the observed run must return
    // the same flag.
    const bool applied = c.f->apply(c.page, plain);
    std::string output;
    span_collector collector;
    ASSERT_EQ(c.f->apply_observed(c.page, output, collector), applied);
    if (c.name != "identifier placeholder") {
      EXPECT_EQ(output, plain);  // the identifiers are drawn afresh each time
    }
    EXPECT_EQ(collector.spans.size(), c.replacements);
    // The rebuild is checked only when the filter reported a change.
    if (applied) {
      EXPECT_EQ(rebuild(c.page, output, collector.spans), output);
    }
  }
}

// Events are recorded as strings so the whole sequence can be compared with one expectation,
// including the order of start, replaced and finished.
class chain_log : public filter_chain_observer {
 public:
  std::vector<std::string> events;
  void filter_starting(list which, std::size_t index, const filter&,
                       const std::string& input) override {
    events.push_back((which == list::filters ? "start " : "start append ") + std::to_string(index) +
                     " " + std::to_string(input.size()));
  }
  void replaced(std::size_t, std::size_t, std::size_t, std::size_t) override {
    events.push_back("replaced");
  }
  void filter_finished(const std::string& page, bool changed) override {
    events.push_back(std::string(changed ? "changed " : "same ") + std::to_string(page.size()));
  }
};

TEST(filter_observer, observed_chain_gives_apply_filters_result_and_announces_each_filter) {
  log_capture quiet;
  const compiled_settings values(standard_settings());
  const std::string page =
      "<html><body><iframe src=\"//www.facebook.com/plugins/like.php\" scrolling=\"no\"></iframe>"
      "</body></html>";
  std::string plain, plain_spare, observed, observed_spare;
  const bool changed =
      apply_filters(values.filters(), values.filters_append_on_match(), page, plain, plain_spare);
  chain_log log;
  ASSERT_EQ(apply_filters_observed(values.filters(), values.filters_append_on_match(), page, observed,
                                   observed_spare, log),
            changed);
  ASSERT_TRUE(changed);
  EXPECT_EQ(observed, plain);
  // The size after the second standard filter: the page plus the added comment wrapper. The
  // expected events show filter 0 leaving the page the same, filter 1 and the append filter each
  // replacing once, and the append filter receiving the commented page.
  const std::size_t commented = page.size() + std::string("<!-- calmpage  -->").size();
  EXPECT_EQ(
      log.events,
      (std::vector<std::string>{
          "start 0 " + std::to_string(page.size()), "same " + std::to_string(page.size()),
          "start 1 " + std::to_string(page.size()), "replaced",
          "changed " + std::to_string(commented), "start append 0 " + std::to_string(commented),
          "replaced", "changed " + std::to_string(plain.size())}));
}

}  // namespace
