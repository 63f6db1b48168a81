#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filters/html_filter.hpp"
#include "support/reference_filters.hpp"

namespace {

struct locate_case {
  const char* name;
  std::string document;
  std::string error;  // empty when locate_tags succeeds
  std::string body;
  bool has_head;
  std::string head;
};

void PrintTo(const locate_case& c, std::ostream* os) { *os << c.name; }

class locate_tags_test : public ::testing::TestWithParam<locate_case> {};

TEST_P(locate_tags_test, finds_parts_or_reports_why_not) {
  const locate_case& c = GetParam();
  if (!c.error.empty()) {
    try {
      html_filter::locate_tags(c.document);
      FAIL() << "expected html_parse_exception";
    } catch (const html_parse_exception& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    return;
  }
  const tag_positions where = html_filter::locate_tags(c.document);
  EXPECT_EQ(html_filter::body_part(c.document, where), c.body);
  EXPECT_EQ(where.has_head, c.has_head);
  if (c.has_head) {
    EXPECT_EQ(html_filter::head_part(c.document, where), c.head);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, locate_tags_test,
    ::testing::Values(
        locate_case{"upper_case_tags", "<HTML><HEAD>h</HEAD><Body>B</BODY></HTML>", "", "B", true,
                    "h"},
        locate_case{"body_with_attributes", "<html><body onload=\"go()\">b</body></html>", "", "b",
                    false, ""},
        locate_case{"html_with_attributes", "<html lang=en><body>b</body></html>", "", "b", false,
                    ""},
        locate_case{"missing_body_end", "<html><body>b</html>", "Couldn't find body end tag", "",
                    false, ""},
        locate_case{"missing_html_end", "<html><body>b</body>", "Couldn't find html end tag", "",
                    false, ""},
        locate_case{"missing_html_start", "<body>b</body></html>", "Couldn't find html start tag",
                    "", false, ""},
        locate_case{"missing_body_start", "<html></body></html>", "Couldn't find body start tag",
                    "", false, ""},
        locate_case{"lt_before_gt", "<html><body <p>b</p></body></html>",
                    "Couldn't find the end of body start tag", "", false, ""},
        locate_case{"unterminated_start_tag", "<html></html><body", "Couldn't find the end of body start tag",
                    "", false, ""},
        // "<head" also matches a header element; a head exists only if "</head>" does.
        locate_case{"header_without_head", "<html><header>x</header><body>b</body></html>", "",
                    "b", false, ""},
        locate_case{"header_taken_as_head",
                    "<html><header class=top>x</header><p></head><body>b</body></html>", "", "b",
                    true, "x</header><p>"},
        locate_case{"missing_head_end", "<html><head>h<body>b</body></html>", "", "b", false, ""},
        // End tags are searched from the start; one before the start tag means "to the end".
        locate_case{"end_tag_before_start", "x</body><html><body>b</html>", "", "b</html>", false,
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(reference_start_tag_end, honours_from_and_limit) {
  const std::string doc = "<p><body>x<body a=1>";
  EXPECT_EQ(reference_start_tag_end(doc, 0, "body", 0), 9u);
  EXPECT_EQ(reference_start_tag_end(doc, 4, "body", 0), doc.size());
  // A tag found at or after the limit does not count.
  EXPECT_THROW(reference_start_tag_end(doc, 0, "body", 3), html_parse_exception);
  // The ">" of a tag with attributes must lie before the limit too.
  EXPECT_THROW(reference_start_tag_end(doc, 4, "body", doc.size() - 1),
               html_parse_exception);
}

}  // namespace

TEST(locate_tags, equals_the_lower_case_copy_way_on_random_pages) {
  // Frame tags in mixed case, their look-alikes, and stray brackets.
  const char* pieces[] = {"<html>", "<HTML lang=x>", "<Html", "</html>", "</HTML>", "<body>",
                          "<BODY class=y>", "<body", "</body>", "</Body>", "<head>", "<HEAD>",
                          "<header>", "</head>", "</hEad>", "<b>", "</b>", "<h1>", "</h1>",
                          "<br/>", "<", ">", "x", "/", "\n", "<htm", "</bod"};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string page;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) page += pieces[random() % (sizeof pieces / sizeof *pieces)];
    tag_positions fast, plain;
    bool fast_ok = true, plain_ok = true;
    try {
      fast = html_filter::locate_tags(page);
    } catch (const html_parse_exception&) {
      fast_ok = false;
    }
    try {
      plain = reference_locate_tags(page);
    } catch (const html_parse_exception&) {
      plain_ok = false;
    }
    ASSERT_EQ(fast_ok, plain_ok) << page;
    if (!fast_ok) continue;
    ASSERT_EQ(fast.html_begin, plain.html_begin) << page;
    ASSERT_EQ(fast.html_end, plain.html_end) << page;
    ASSERT_EQ(fast.body_begin, plain.body_begin) << page;
    ASSERT_EQ(fast.body_end, plain.body_end) << page;
    ASSERT_EQ(fast.has_head, plain.has_head) << page;
    ASSERT_EQ(fast.head_begin, plain.head_begin) << page;
    ASSERT_EQ(fast.head_end, plain.head_end) << page;
  }
}
