// calmpage-filter --explain: every replacement with its filter, its line:column in the
// page given (columns in characters), the text and what it became, and each filter's time.
#include <gtest/gtest.h>

#include <regex>

#include "config/standard_settings.hpp"
#include "main/workbench/workbench_fixture.hpp"

namespace {

struct placed_match {
  std::string page;
  std::string where;  // line:column of "widget"
};

TEST_F(workbench_test, explain_places_each_match_by_line_and_character_column) {
  settings values;
  values.use_fetching = true;
  values.filters = {regex_filter("widget", "[gone]")};
  const std::string config = config_file(values);
  const std::vector<placed_match> table = {
      {"widget", "1:1"},
      {"ab widget", "1:4"},
      {"one\r\ntwo\r\n  widget", "3:3"},    // CR LF ends a line; CR is no column of the next
      {"one\ntwo\rwidget", "2:5"},          // a lone CR ends no line
      {"caf\xC3\xA9 widget", "1:6"},        // é is two bytes, one character
      {"\xE2\x9C\x93\n\xF0\x9F\x98\x80widget", "2:2"},
  };
  for (const placed_match& m : table) {
    SCOPED_TRACE(m.page);
    const workbench_result result = run({"--config", config, "--explain"}, m.page);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("standard input:\n  filters #1, regex \"widget\": 1 match, "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\n    " + m.where + " \"widget\" -> \"[gone]\"\n"),
              std::string::npos)
        << result.out;
  }
}

TEST_F(workbench_test, explain_places_later_filters_matches_in_the_page_given) {
  settings values;
  values.use_fetching = true;
  // The first filter shortens the line, the second writes longer: the third's matches
  // still point into the page as given, or at the text an earlier filter wrote.
  values.filters = {regex_filter("aaaa", "b"), regex_filter("cc", "c-c-c"),
                    regex_filter("widget|b", "<$>")};
  const workbench_result result =
      run({"--config", config_file(values), "--explain"}, "aaaa cc widget\ncc widget");
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string expected =
      "  filters #3, regex \"widget|b\": 3 matches";
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("    1:1 (in text from filters #1) \"b\" -> \"<$>\"\n"
                            "    1:9 \"widget\" -> \"<$>\"\n"
                            "    2:4 \"widget\" -> \"<$>\"\n"),
            std::string::npos)
      << result.out;
}

TEST_F(workbench_test, explain_reports_every_filter_its_time_and_the_outcome) {
  const std::string page =
      "<html><body>\n<iframe src=\"//www.facebook.com/plugins/like.php?href=x\" scrolling=\"no\">"
      "</iframe>\n"
      "</body></html>";
  const workbench_result result = run({"--explain"}, page);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::regex line(
      "  filters #1, regex \"[^\\n]*\": no match, [0-9]+\\.[0-9]{3} ms\n"
      "  filters #2, regex \"[^\\n]*\": 1 match, [0-9]+\\.[0-9]{3} ms\n"
      "    2:1 \"<iframe src=[^\\n]*\" -> \"<!-- calmpage <iframe[^\\n]*\"\n"
      "  filters_append_on_match #1, replace body: 1 match, [0-9]+\\.[0-9]{3} ms\n"
      "    1:13 \"\\\\n<!-- calmpage[^\\n]*\" -> \"<div[^\\n]*\"\n"
      "  page changed: [0-9]+ -> [0-9]+ bytes\n");
  EXPECT_TRUE(std::regex_search(result.out, line)) << result.out;

  const workbench_result unchanged = run({"--explain"}, "<html><body>x</body></html>");
  EXPECT_EQ(unchanged.status, 1);
  EXPECT_NE(unchanged.out.find("  page unchanged (27 bytes)\n"), std::string::npos)
      << unchanged.out;
}

TEST_F(workbench_test, explain_names_the_filter_that_failed) {
  settings values;
  values.use_fetching = true;
  values.filters = {regex_filter("social", "[gone]"), regex_filter("(unclosed", "x")};
  const workbench_result result =
      run({"--config", config_file(values), "--explain"}, "<p>social</p>");
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.out.find("  filters #2, regex \"(unclosed\": failed\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  filters #2 failed: "), std::string::npos) << result.out;
}

}  // namespace
