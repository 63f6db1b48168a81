/*
 * Tests apply_filters, which runs a settings' main filter list over a page and runs the
 * filters_append_on_match list only when the main list changed the text. Cases use
 * standard_settings or fill the fixture's own settings, with two helpers making a regex
 * replacement and a body-wrapping replacement. They cover the standard widget commenting and
 * banner, banners on pages whose end tags are odd or missing, the order filters run in, and an
 * invalid expression throwing invalid_expression.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/algorithm/string/replace.hpp>
#include "config/settings.hpp"
#include "config/standard_settings.hpp"
#include "support/filter_chain.hpp"
#include "support/log_capture.hpp"
#include "filters/engine/regex_engine.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

// Builds a filter that puts format in place of each match of expression; every other field keeps
// its default.
std::shared_ptr<filter> regex(const std::string& expression, const std::string& format) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  return f;
}

// The marker [$--BODY--$] stands for the page body, so wrap_body("[", "]") turns the body x-y into
// [x-y], as the banner test expects.
std::shared_ptr<filter> wrap_body(const std::string& before, const std::string& after) {
  auto f = std::make_shared<replace_filter>();
  f->replace_code = before + "[$--BODY--$]" + after;
  return f;
}

// The empty_main_list case sets only the second list, so it relies on a fresh settings having no
// main filters.
class apply_filters_test : public ::testing::Test {
 protected:
  log_capture log;  // keeps compile messages out of the output
  settings config;
};

TEST_F(apply_filters_test, standard_configuration_comments_out_widgets_and_adds_banner) {
  const std::string script =
      "<script>(function(d){var js=d.createElement('script');"
      "js.src=\"//connect.facebook.net/en_US/all.js#xfbml=1\";}(document));</script>";
  const std::string iframe =
      "<iframe src=\"//www.facebook.com/plugins/like.php?href=x\" scrolling=\"no\" "
      "style=\"border:none\"></iframe>";
  const std::string page_start = "<!DOCTYPE html>\n<html><head><title>t</title></head><body>";
  const std::string body = "<p>a</p>" + script + "<p>b</p>" + iframe + "<p>c</p>";

  // Each widget becomes a calmpage comment, while the paragraphs between widgets stay as they
  // were.
  const std::string filtered_body = "<p>a</p><!-- calmpage " + script + " --><p>b</p>" +
                                    "<!-- calmpage " + iframe + " --><p>c</p>";
  // End tags as HTML generators write them, and as HTML lets a page leave them out.
  for (const std::string page_end : {"</body></html>\n", "</BODY\n></HTML\n>\n", ""}) {
    // The filtered body takes the place of the banner's marker, and whatever end tags the page
    // had, even none, follow unchanged.
    const std::string expected =
        page_start + boost::replace_all_copy(standard_banner, "[$--BODY--$]", filtered_body) +
        page_end;
    EXPECT_EQ(apply_filters(standard_settings(), page_start + body + page_end), expected)
        << page_end;
  }
}

TEST_F(apply_filters_test, standard_configuration_leaves_plain_page_alone) {
  const std::string page = "<html><body><p>nothing social</p></body></html>";
  EXPECT_EQ(apply_filters(standard_settings(), page), page);
}

TEST_F(apply_filters_test, banner_only_when_main_list_changed_the_page) {
  config.filters_append_on_match = {wrap_body("[", "]")};
  const std::string page = "<html><body>x<b>w</b>y</body></html>";

  // Matched, but the replacement reproduces the text: not a change.
  config.filters = {regex("<b>.*?</b>", "[CONTENT]")};
  EXPECT_EQ(apply_filters(config, page), page);

  // The replacement "-" turns x<b>w</b>y into x-y, a real change, so the wrapping filter runs and
  // gives [x-y].
  config.filters = {regex("<b>.*?</b>", "-")};
  EXPECT_EQ(apply_filters(config, page), "<html><body>[x-y]</body></html>");

  // A page that leaves out its end tags, or writes them with white space, gets the banner.
  EXPECT_EQ(apply_filters(config, "<html><body>x<b>w</b>y</html>"), "<html><body>[x-y]</html>");
  EXPECT_EQ(apply_filters(config, "<BODY>x<b>w</b>y</BODY\n>"), "<BODY>[x-y]</BODY\n>");
  // Without a body start tag it cannot match.
  EXPECT_EQ(apply_filters(config, "<html>x<b>w</b>y</html>"), "<html>x-y</html>");
}

TEST_F(apply_filters_test, each_filter_sees_previous_output_in_list_order) {
  // Traced: 1 becomes 2, then 3, and zzz matches nothing. Because the page changed, the second
  // list runs in order: x goes before 3, the regex with no match leaves xx3 alone, and y goes in
  // front, giving yx3.
  config.filters = {regex("1", "2"), regex("2", "3"), regex("zzz", "never")};
  config.filters_append_on_match = {wrap_body("x", ""), regex("no such", "?"),
                                    wrap_body("y", "")};
  EXPECT_EQ(apply_filters(config, "<html><body>1</body></html>"),
            "<html><body>yx3</body></html>");
}

TEST_F(apply_filters_test, empty_main_list_never_runs_second_list) {
  config.filters_append_on_match = {wrap_body("[", "]")};
  const std::string page = "<html><body>x</body></html>";
  // With no main filter nothing changes the page, so the wrapping filter never runs.
  EXPECT_EQ(apply_filters(config, page), page);
}

TEST_F(apply_filters_test, invalid_expression_stops_the_chain) {
  auto after = std::make_shared<regex_replace_filter>();
  after->search_expression = "x";
  // The lone "(" is not a valid expression, so apply_filters throws rather than returning a page.
  config.filters = {regex("(", "x"), after};
  EXPECT_THROW(apply_filters(config, "<html><body>x</body></html>"),
               invalid_expression);
}

}  // namespace
