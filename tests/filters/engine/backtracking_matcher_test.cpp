// The backtracking matcher against RE2's leftmost-first anchored match, which
// the regex engine relies on to read the expressions as Xpressive does.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <re2/re2.h>

#include "config/standard_settings.hpp"
#include "filters/engine/backtracking_matcher.hpp"
#include "filters/engine/pattern_translation.hpp"
#include "filters/engine/linear_engine.hpp"
#include "support/expression_maker.hpp"

namespace {

struct compiled {
  std::unique_ptr<const backtracking_matcher> matcher;
  std::unique_ptr<re2::RE2> dfa;
};

compiled compile(const std::string& expression) {
  compiled out;
  const auto translated = translate_for_linear_engine(expression);
  if (!translated) return out;
  out.dfa = compile_linear_engine(translated->tree);
  out.matcher = backtracking_matcher::compile(translated->tree);
  return out;
}

/// What the matcher answered at the offsets of some texts.
struct tally {
  std::size_t compared = 0;  ///< answers checked against RE2
  std::size_t gave_up = 0;   ///< offsets where the matcher left the answer to RE2
};

/// Compares the matcher with RE2 at every offset of `text`; the matcher may
/// give up, never disagree.
void expect_same_as_dfa(const compiled& c, const std::string& text, const std::string& what,
                        tally& count) {
  const re2::StringPiece whole(text);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    re2::StringPiece found;
    const bool dfa = c.dfa->Match(whole, at, text.size(), re2::RE2::ANCHOR_START, &found, 1);
    std::size_t end = 0;
    const auto walked = c.matcher->match_at(text, at, end);
    if (walked == backtracking_matcher::outcome::gave_up) {
      ++count.gave_up;
      continue;
    }
    ++count.compared;
    ASSERT_EQ(walked == backtracking_matcher::outcome::matched, dfa)
        << what << " at " << at << " in \"" << text << "\"";
    if (dfa) {
      ASSERT_EQ(end, static_cast<std::size_t>(found.data() + found.size() - text.data()))
          << what << " at " << at << " in \"" << text << "\"";
    }
  }
}

}  // namespace

TEST(backtracking_matcher, random_expressions_end_where_the_dfa_ends) {
  tally count;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    expression_maker maker(seed, expression_maker::repeats::single_bytes);
    const std::string expression = maker.expression();
    const compiled c = compile(expression);
    if (!c.matcher || !c.dfa) continue;
    for (int round = 0; round < 8; ++round) {
      expect_same_as_dfa(c, maker.text(40), "\"" + expression + "\" seed " + std::to_string(seed),
                         count);
      if (HasFatalFailure()) return;
    }
  }
  // The answers were the matcher's own: on short texts it gives up only where
  // nested repeats split a run every way.
  EXPECT_GT(count.compared, 400000u);
  EXPECT_LT(count.gave_up * 1000, count.compared) << count.gave_up << " of " << count.compared;
}

TEST(backtracking_matcher, standard_expressions_are_taken_and_agree_on_widgets) {
  const std::string page =
      "<p>x</p><iframe src=\"http://127.0.0.1/facebook.com/plugins/like.php?a=1\" width=\"4\" "
      "style=\"b\">inner <b>text</b></iframe><iframe src=\"/embed/map.html\" width=\"3\"></iframe>"
      "<fb:like href=\"http://127.0.0.1/x\" send=\"false\" /><fb:comments a=\"b\" >c</fb:comments>"
      "<div class=\"fb-like\" data-x=\"y\" ></div><div class=\"fb-share\" x=\"1\" ></div>"
      "<script>var a = 1;</script><script>js.src=\"//connect.facebook.net/en_US/sdk.js\";</script>"
      "<iframe src=\"facebook.com\"></iframe><iframe src=\"a facebook.com b\" x=\"1\" />";
  for (const std::string& expression : {standard_widget_pattern, standard_script_pattern}) {
    const compiled c = compile(expression);
    ASSERT_TRUE(c.matcher && c.dfa) << expression;
    tally count;
    expect_same_as_dfa(c, page, expression, count);
    EXPECT_EQ(count.compared, page.size() + 1) << expression;
  }
}

TEST(backtracking_matcher, takes_only_repeats_of_one_byte_set) {
  for (const char* expression : {"(ab)*c", "(?:a|b)+", "x(a.)?y"}) {
    const compiled c = compile(expression);
    ASSERT_TRUE(c.dfa) << expression;
    EXPECT_FALSE(c.matcher) << expression;
  }
  EXPECT_TRUE(compile("(a|b)[^>]*?c{2,5}").matcher);
}

TEST(backtracking_matcher, gives_up_on_runaway_backtracking) {
  // Three nested ways to split a long run, and no "x" to end it.
  const compiled c = compile("<[^>]*[^>]*[^>]*x");
  ASSERT_TRUE(c.matcher);
  const std::string text = "<" + std::string(5000, 'a');
  std::size_t end = 0;
  EXPECT_EQ(c.matcher->match_at(text, 0, end), backtracking_matcher::outcome::gave_up);
  EXPECT_EQ(c.matcher->match_at(text + "x", 0, end), backtracking_matcher::outcome::matched);
  EXPECT_EQ(end, text.size() + 1);
}
