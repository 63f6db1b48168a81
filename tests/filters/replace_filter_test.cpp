/*
 * Checks replace_filter, which replaces the contents of a chosen part of an HTML page with
 * replace_code: 0 for the html element, 1 for the head and 2 for the body. Inside the code,
 * [$--HTML--$], [$--HEAD--$] and [$--BODY--$] stand for the current contents of those parts.
 * Further tests cover matched, which looks for a body start tag, and the defaults of both filters.
 * They also check that the base filter throws std::runtime_error from matched and replace.
 */
#include <gtest/gtest.h>

#include <string>

#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

struct replace_case {
  const char* name;
  std::string code;
  int part;
  std::string document;
  std::string expected;
};

void PrintTo(const replace_case& c, std::ostream* os) { *os << c.name; }

class replace_filter_test : public ::testing::TestWithParam<replace_case> {};

TEST_P(replace_filter_test, expands_template_into_chosen_part) {
  const replace_case& c = GetParam();
  replace_filter f;
  f.replace_code = c.code;
  f.replace_part = c.part;
  EXPECT_EQ(f.replace(c.document), c.expected);
}

// Shared by the cases that need a head element.
const std::string page_with_head = "<html><head><meta></head><body>b</body></html>";

// head_into_body traces as follows: the body "b" becomes "<meta>|b|b", since HEAD expands to
// "<meta>" and BODY to "b" each time it appears. unknown_part, no_head_part_one,
// no_head_placeholder and no_html_placeholder show that a missing part leaves the page as it was.
// This holds for a part chosen by number or for one a placeholder names. body_end_with_newline
// shows that end tags with a newline before ">" are still found.
INSTANTIATE_TEST_SUITE_P(
    cases, replace_filter_test,
    ::testing::Values(
        // Text around the html element and the tags' own case survive.
        replace_case{"body_wrapped", "<div>[$--BODY--$]</div>", 2,
                     "<!DOCTYPE html><HTML><BODY class=a>abc</BODY></HTML>\n<!-- t -->",
                     "<!DOCTYPE html><HTML><BODY class=a><div>abc</div></BODY></HTML>\n<!-- t -->"},
        replace_case{"html_part", "X[$--HTML--$]", 0, "<html><body>b</body></html>",
                     "<html>X<body>b</body></html>"},
        replace_case{"head_part", "<title>t</title>[$--HEAD--$]", 1, page_with_head,
                     "<html><head><title>t</title><meta></head><body>b</body></html>"},
        replace_case{"head_into_body", "[$--HEAD--$]|[$--BODY--$]|[$--BODY--$]", 2, page_with_head,
                     "<html><head><meta></head><body><meta>|b|b</body></html>"},
        replace_case{"unknown_part", "gone", 7, page_with_head, page_with_head},
        replace_case{"no_head_part_one", "x", 1, "<html><body>b</body></html>",
                     "<html><body>b</body></html>"},
        replace_case{"no_head_placeholder", "[$--HEAD--$]", 2, "<html><body>b</body></html>",
                     "<html><body>b</body></html>"},
        replace_case{"no_body_end", "x", 2, "<html><body>b</html>", "<html><body>x</html>"},
        replace_case{"body_end_with_newline", "<div>[$--BODY--$]</div>", 2,
                     "<HTML><BODY>b</BODY\n></HTML\n>", "<HTML><BODY><div>b</div></BODY\n></HTML\n>"},
        replace_case{"no_html_tags", "<div>[$--BODY--$]</div>", 2, "<body>b",
                     "<body><div>b</div>"},
        replace_case{"no_html_part_zero", "x", 0, "<body>b</body>", "<body>b</body>"},
        replace_case{"no_html_placeholder", "[$--HTML--$]", 2, "<body>b</body>",
                     "<body>b</body>"},
        replace_case{"end_tag_before_start", "[$--BODY--$]!", 2, "x</body><html><body>b</html>",
                     "x</body><html><body>b</html>!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The start tag is found in any letter case and with attributes, and no end tag is needed. The
// text "<body <p>" does not count as a body start tag.
TEST(replace_filter, matches_pages_with_a_body_start_tag) {
  replace_filter f;
  EXPECT_TRUE(f.matched("<html><body></body></html>"));
  EXPECT_TRUE(f.matched("<HTML><BODY onload=x></BODY\n></HTML>"));
  EXPECT_TRUE(f.matched("<html><body></html>"));
  EXPECT_FALSE(f.matched("<html><p></p></html>"));
  EXPECT_FALSE(f.matched("<html><body <p></body></html>"));
  EXPECT_FALSE(f.matched(""));
}

TEST(filter_defaults, fresh_filters) {
  replace_filter r;
  EXPECT_EQ(r.replace_part, 2);
  EXPECT_TRUE(r.replace_code.empty());
  regex_replace_filter x;
  EXPECT_FALSE(x.html_encode_matches);
  EXPECT_TRUE(x.search_expression.empty());
  EXPECT_TRUE(x.replace_format.empty());

  // Binding the temporary to a const reference keeps it alive for the two calls that follow.
  const filter& base = filter();
  EXPECT_THROW(base.matched("x"), std::runtime_error);
  EXPECT_THROW(base.replace("x"), std::runtime_error);
}

}  // namespace
