/*
 * Tests how html_filter finds the html, head and body frame tags. locate_tags returns
 * tag_positions, which body_part, head_part and html_part turn into substrings, and a failure
 * throws html_parse_exception. A table of pages checks either the expected body and head or the
 * exact error message. Every written form of an end tag is tried as both the head and the body end
 * tag. The bounds of reference_start_tag_end are checked, and random pages require locate_tags to
 * agree field by field with reference_locate_tags, including whether both throw.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "filters/html_filter.hpp"
#include "support/reference_filters.hpp"

namespace {

struct locate_case {
  const char* name;
  std::string document;
  // An empty error string means locate_tags must succeed. The head is checked only when has_head
  // is true.
  std::string error;  // empty when locate_tags succeeds
  std::string body;
  bool has_head;
  std::string head;
};

// Prints only the case name, so gtest names the failing case instead of dumping the struct.
void PrintTo(const locate_case& c, std::ostream* os) { *os << c.name; }

class locate_tags_test : public ::testing::TestWithParam<locate_case> {};

TEST_P(locate_tags_test, finds_parts_or_reports_why_not) {
  const locate_case& c = GetParam();
  if (!c.error.empty()) {
    try {
      html_filter::locate_tags(c.document);
      // This line is reached only if locate_tags returned without throwing.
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

// The last argument names each instantiation after its name field, so names must be unique and
// valid as test identifiers.
INSTANTIATE_TEST_SUITE_P(
    cases, locate_tags_test,
    ::testing::Values(
        locate_case{"upper_case_tags", "<HTML><HEAD>h</HEAD><Body>B</BODY></HTML>", "", "B", true,
                    "h"},
        locate_case{"body_with_attributes", "<html><body onload=\"go()\">b</body></html>", "", "b",
                    false, ""},
        locate_case{"html_with_attributes", "<html lang=en><body>b</body></html>", "", "b", false,
                    ""},
        // HTML lets a page leave out every frame tag but the body start tag.
        locate_case{"missing_body_end", "<html><body>b</html>", "", "b", false, ""},
        locate_case{"missing_body_and_html_end", "<html><body>b<p>c", "", "b<p>c", false, ""},
        locate_case{"missing_html_end", "<html><body>b</body>", "", "b", false, ""},
        locate_case{"missing_html_start", "<body>b</body></html>", "", "b", false, ""},
        locate_case{"body_alone", "<title>t</title><BODY>b", "", "b", false, ""},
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

struct end_tag_case {
  const char* name;
  std::string end_tag;
  bool is_end_tag;
};

void PrintTo(const end_tag_case& c, std::ostream* os) { *os << c.name; }

class end_tag_forms_test : public ::testing::TestWithParam<end_tag_case> {};

// Each end tag written the way it stands in "<html><head>h" T "<body>b" T "</html>",
// T being the head or the body end tag.
TEST_P(end_tag_forms_test, ends_the_element_only_as_a_whole_end_tag) {
  const end_tag_case& c = GetParam();
  for (const char* name : {"body", "head"}) {
    std::string end_tag = c.end_tag;
    // Replaces the first "NAME" (4 characters) with the element name. Each form in the table
    // contains it exactly once.
    end_tag.replace(end_tag.find("NAME"), 4, name);
    const bool body = std::string(name) == "body";
    // Only one element uses the tested form, and the other keeps a plain end tag. For example,
    // "longer_name" with head gives "<html><head>h</headx><body>b</body></html>", which has no
    // head.
    const std::string page = "<html><head>h" + (body ? std::string("</head>") : end_tag) +
                             "<body>b" + (body ? end_tag : std::string("</body>")) + "</html>";
    const tag_positions where = html_filter::locate_tags(page);
    // An unrecognized body end tag leaves the body running to the html end tag, so it includes the
    // written end tag. For example, "b</bodyx>".
    EXPECT_EQ(html_filter::body_part(page, where),
              body && !c.is_end_tag ? "b" + end_tag : std::string("b"))
        << page;
    EXPECT_EQ(where.has_head, body || c.is_end_tag) << page;
    if (body || c.is_end_tag) {
      EXPECT_EQ(html_filter::head_part(page, where), "h") << page;
    }
    EXPECT_TRUE(where.has_html) << page;
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, end_tag_forms_test,
    ::testing::Values(end_tag_case{"plain", "</NAME>", true},
                      end_tag_case{"newline", "</NAME\n>", true},
                      end_tag_case{"spaces_tabs_returns", "</NAME \t\r\n\f >", true},
                      end_tag_case{"longer_name", "</NAMEx>", false},
                      end_tag_case{"attribute", "</NAME x>", false},
                      end_tag_case{"space_after_slash", "</ NAME>", false},
                      end_tag_case{"unclosed_at_end", "</NAME \n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(end_tag_forms, html_end_tag_with_white_space_keeps_the_html_element) {
  const std::string page = "<HTML><BODY>b</BODY\n></HTML\n>";
  const tag_positions where = html_filter::locate_tags(page);
  EXPECT_TRUE(where.has_html);
  // White space before ">" still closes both end tags. html_part runs from the end of the html
  // start tag to the html end tag.
  EXPECT_EQ(html_filter::html_part(page, where), "<BODY>b</BODY\n>");
  EXPECT_EQ(html_filter::body_part(page, where), "b");
}

TEST(reference_start_tag_end, honours_from_and_limit) {
  const std::string doc = "<p><body>x<body a=1>";
  // The result is the offset just past the start tag's ">": "<p><body>" ends at 9. From offset 4,
  // the next match is "<body a=1>", which ends at doc.size(), 20. A limit of 0 bounds neither
  // search.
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
                          "<br/>", "<", ">", "x", "/", "\n", "<htm", "</bod", "</body\n>",
                          "</HTML \t>", "</head\r\n>", "</body x>", " "};
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string page;
    const int count = static_cast<int>(random() % 24);
    // The array's byte size divided by its element size counts the pieces, so pieces can be added
    // without changing a count. Each page joins 0 to 23 of them.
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
    // Both functions must either throw or succeed. When they succeed, every field of tag_positions
    // must match.
    ASSERT_EQ(fast_ok, plain_ok) << page;
    if (!fast_ok) continue;
    ASSERT_EQ(fast.has_html, plain.has_html) << page;
    ASSERT_EQ(fast.html_begin, plain.html_begin) << page;
    ASSERT_EQ(fast.html_end, plain.html_end) << page;
    ASSERT_EQ(fast.body_begin, plain.body_begin) << page;
    ASSERT_EQ(fast.body_end, plain.body_end) << page;
    ASSERT_EQ(fast.has_head, plain.has_head) << page;
    ASSERT_EQ(fast.head_begin, plain.head_begin) << page;
    ASSERT_EQ(fast.head_end, plain.head_end) << page;
  }
}
