/*
 * Checks regex_replace_filter: each match of search_expression becomes replace_format with
 * [CONTENT] set to the matched text, optionally HTML-encoded, and [MATCH_GUID] set to a
 * 16-character id per match. It also checks that matched searches the whole document. The last two
 * tests count "Compiling filter regex." lines through log_capture. The filter is expected to log
 * that text on every compile, including one that throws, and compiled() is expected to return a
 * form that several threads can share.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.hpp"
#include "filters/engine/regex_engine.hpp"
#include "filters/regex_replace_filter.hpp"

namespace {

using namespace std::string_literals;

// Sets only the expression and the format, so html_encode_matches keeps its default, which
// fresh_filters expects to be false.
std::unique_ptr<regex_replace_filter> make_filter(const std::string& expression,
                                                  const std::string& format) {
  auto f = std::make_unique<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  return f;
}

struct regex_case {
  const char* name;
  std::string expression;
  std::string format;
  bool encode;
  std::string document;
  std::string expected;
};

// Lets gtest print a failing case by its name rather than as the struct's raw bytes.
void PrintTo(const regex_case& c, std::ostream* os) { *os << c.name; }

class regex_replace_test : public ::testing::TestWithParam<regex_case> {};

TEST_P(regex_replace_test, replaces_every_match) {
  const regex_case& c = GetParam();
  regex_replace_filter f;
  f.search_expression = c.expression;
  f.replace_format = c.format;
  f.html_encode_matches = c.encode;
  EXPECT_EQ(f.replace(c.document), c.expected);
}

// Worked example for empty_and_full: "a*" on "baa" matches empty at 0, giving E, then copies "b"
// and moves one byte. At 1 it matches "aa", giving E, and at the end it matches empty again,
// giving E, so the result is "EbEE". no_match uses an s-literal so that the CR LF and the embedded
// NUL reach the filter and must come back unchanged. The final lambda names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    cases, regex_replace_test,
    ::testing::Values(
        regex_case{"comments_out", "<b>.*?</b>", "<!-- calmpage [CONTENT] -->", false,
                   "x<b>1</b>y<b>2</b>z",
                   "x<!-- calmpage <b>1</b> -->y<!-- calmpage <b>2</b> -->z"},
        regex_case{"encoded", "<b>.*?</b>", "<!-- calmpage [CONTENT] -->", true,
                   "x<b>1</b>y<b>2</b>z",
                   "x<!-- calmpage &lt;b&gt;1&lt;/b&gt; -->y<!-- calmpage &lt;b&gt;2&lt;/b&gt; -->z"},
        regex_case{"no_match", "<b>.*?</b>", "gone", false, "plain\r\ntext\0x"s,
                   "plain\r\ntext\0x"s},
        // No format escapes: $ and \ are literal, sub-matches are not available.
        regex_case{"literal_format", "(a)", "$1\\1&", false, "bab", "b$1\\1&b"},
        // Look-ahead reports the second "a"; the first occurrence of the text is replaced
        // first, and the reported one in the next pass.
        regex_case{"look_ahead", "a(?=b)", "<[CONTENT]>", false, "a-ab", "<a>-<a>b"},
        // Empty matches must not stall: the search moves on one byte each time.
        regex_case{"empty_everywhere", "x*", "E", false, "ab", "EaEbE"},
        regex_case{"empty_and_full", "a*", "E", false, "baa", "EbEE"},
        regex_case{"empty_look_ahead", "(?=b)", "|", false, "abab", "a|ba|b"},
        regex_case{"empty_document", "x*", "E", false, "", "E"}),
    [](const auto& info) { return std::string(info.param.name); });

// Encoding & after < would turn "&lt;" into "&amp;lt;". The expected "&amp;amp;" also shows that
// an existing entity is encoded again rather than kept.
TEST(html_encode, encodes_ampersand_first) {
  std::string text = "<a href=\"x?a=1&b='2'\">&amp;</a>";
  regex_replace_filter::html_encode(text);
  EXPECT_EQ(text, "&lt;a href=&quot;x?a=1&amp;b=&apos;2&apos;&quot;&gt;&amp;amp;&lt;/a&gt;");
}

// Holds an id to the shape these tests require of a [MATCH_GUID] value: exactly 16 alphanumeric
// characters.
bool is_match_id(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST(match_guid, same_within_one_expansion_different_between_matches) {
  const auto f = make_filter("<i>", "[[MATCH_GUID]|[MATCH_GUID]]");
  const std::string out = f->replace("<i><i>");
  // Each "<i>" expands to "[" + id + "|" + id + "]", which is 2 + 16 + 1 + 16 = 35 bytes, so two
  // matches give 70. The ids then start at 1 and 18 in the first expansion and at 36 and 53 in the
  // second.
  ASSERT_EQ(out.size(), 2 * (2 + 16 + 1 + 16));
  const std::string first = out.substr(1, 16), first_again = out.substr(18, 16);
  const std::string second = out.substr(36, 16), second_again = out.substr(53, 16);
  EXPECT_TRUE(is_match_id(first)) << first;
  EXPECT_TRUE(is_match_id(second)) << second;
  EXPECT_EQ(first, first_again);
  EXPECT_EQ(second, second_again);
  EXPECT_NE(first, second);
}

TEST(match_guid, placeholder_inside_matched_text_is_filled_too) {
  const auto f = make_filter("\\{.*?\\}", "[CONTENT]");
  // The placeholder arrives through [CONTENT], so the result is "{" + 16-byte id + "}" = 18 bytes.
  const std::string out = f->replace("{[MATCH_GUID]}");
  ASSERT_EQ(out.size(), 18u);
  EXPECT_TRUE(is_match_id(out.substr(1, 16))) << out;
}

TEST(regex_replace_filter, matched_searches_whole_document) {
  const auto f = make_filter("b+c", "");
  // The match lies after the leading "aaa" and before the trailing newline, so matched accepts a
  // match anywhere, not just one spanning the document.
  EXPECT_TRUE(f->matched("aaabbbc\n"));
  EXPECT_FALSE(f->matched("aaabbb"));
}

// The filter itself holds no compiled state: each call on it compiles, and an
// expression that does not compile fails every call alike.
TEST(regex_replace_filter, compiles_at_each_call_on_the_filter_itself) {
  log_capture log;
  const auto f = make_filter("a", "b");
  EXPECT_TRUE(f->matched("a"));
  EXPECT_EQ(f->replace("aa"), "bb");
  // replace on "aa" finds two matches but compiles only once, so one matched plus one replace
  // gives 2.
  EXPECT_EQ(log.count("Compiling filter regex."), 2);

  const auto bad = make_filter("(unclosed", "x");
  EXPECT_THROW(bad->matched("x"), invalid_expression);
  EXPECT_THROW(bad->replace("x"), invalid_expression);
  // Each failing call still logs a compile before it throws, which takes the count from 2 to 4.
  EXPECT_EQ(log.count("Compiling filter regex."), 4);
}

// The compiled form is made once and shared by threads; it refers to the filter.
TEST(regex_replace_filter, compiled_form_is_shared_by_threads) {
  log_capture log;
  const auto f = make_filter("<b>(.*?)</b>", "<!-- [CONTENT] -->");
  // The expected output keeps "<b>1</b>" whole, because [CONTENT] is the full match and not
  // capture group 1.
  const auto compiled = f->compiled();
  EXPECT_EQ(compiled->name(), f->search_expression);
  const std::string document = "x<b>1</b>y<b>2</b>z";
  const std::string expected = "x<!-- <b>1</b> -->y<!-- <b>2</b> -->z";

  constexpr int thread_count = 8;
  std::vector<std::string> results(thread_count);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      std::string out;
      for (int round = 0; round < 20; ++round) {
        // Eight threads making 20 rounds of matched plus replace issue 320 calls on one compiled
        // object, yet the count at the end must be 1.
        if (compiled->matched(document)) out = compiled->replace(document);
      }
      results[static_cast<std::size_t>(i)] = out;
    });
  }
  for (auto& t : threads) t.join();

  for (const auto& r : results) EXPECT_EQ(r, expected);
  EXPECT_EQ(log.count("Compiling filter regex."), 1);
}

}  // namespace
