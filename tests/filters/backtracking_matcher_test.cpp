// The backtracking matcher against RE2's leftmost-first anchored match, which
// the regex engine relies on to read the expressions as Xpressive does.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <re2/re2.h>

#include "config/standard_settings.hpp"
#include "filters/backtracking_matcher.hpp"
#include "filters/pattern_translation.hpp"
#include "filters/regex_engine.hpp"

namespace {

// Both programs come from the same translated syntax; either pointer may be null.
struct compiled {
  std::unique_ptr<const backtracking_matcher> matcher;
  std::unique_ptr<re2::RE2> dfa;
};

// When translation fails, both stay null; the matcher's compile can also return null for
// expressions it does not take, while RE2 still compiles them.
compiled compile(const std::string& expression) {
  compiled out;
  const auto translated = translate_for_linear_engine(expression);
  if (!translated) return out;
  out.dfa = compile_linear_engine(translated->re2_syntax);
  out.matcher = backtracking_matcher::compile(translated->re2_syntax);
  return out;
}

/// Compares the matcher with RE2 at every offset of `text`; the matcher may
/// give up, never disagree.
void expect_same_as_dfa(const compiled& c, const std::string& text, const std::string& what) {
  const re2::StringPiece whole(text);
  for (std::size_t at = 0; at <= text.size(); ++at) {
    re2::StringPiece found;
    // Anchored at offset at, RE2 gives the leftmost-first match starting exactly there, with its
    // span in found.
    const bool dfa = c.dfa->Match(whole, at, text.size(), re2::RE2::ANCHOR_START, &found, 1);
    std::size_t end = 0;
    const auto walked = c.matcher->match_at(text, at, end);
    // Giving up is allowed and only skips this offset; a match or no-match must agree with RE2.
    if (walked == backtracking_matcher::outcome::gave_up) continue;
    ASSERT_EQ(walked == backtracking_matcher::outcome::matched, dfa)
        << what << " at " << at << " in \"" << text << "\"";
    if (dfa) {
      // The RE2 end as an offset into text: a match starting at 3 with two bytes gives 5, and the
      // matcher's end must be 5 too.
      ASSERT_EQ(end, static_cast<std::size_t>(found.data() + found.size() - text.data()))
          << what << " at " << at << " in \"" << text << "\"";
    }
  }
}

/// Random expressions of repeated bytes, sets and dots inside (unrepeated)
/// groups and alternatives, over a small alphabet where priorities show.
class expression_maker {
 public:
  explicit expression_maker(std::uint32_t seed) : random_(seed) {}

  // One to five items, and at depth 0 or 1 an alternative is added one time in three; the depth
  // cap keeps expressions small.
  std::string expression(int depth = 0) {
    std::string out;
    const std::size_t items = 1 + pick(5);
    for (std::size_t i = 0; i < items; ++i) out += item(depth);
    if (depth < 2 && pick(3) == 0) out += "|" + expression(depth + 1);
    return out;
  }

  // Up to 39 bytes, drawn only from the bytes the atoms test for, so matches and priorities show
  // often.
  std::string text() {
    std::string out;
    const std::size_t n = pick(40);
    for (std::size_t i = 0; i < n; ++i) out += "ab<>\"\n"[pick(6)];
    return out;
  }

 private:
  // Uniform over 0 to n - 1; n must not be 0.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string item(int depth) {
    // A group is made one time in five below depth 2, and it never gets a quantifier.
    if (depth < 2 && pick(5) == 0) return "(" + expression(depth + 1) + ")";
    const char* atoms[] = {".", "[^>]", "[^\"]", "[ab]", "a", "b", "<", ">", "\"", "[a-b<]"};
    const char* quantifiers[] = {"",   "",   "*",   "+",     "?",      "*?",
                                 "+?", "??", "{2}", "{1,3}", "{2,}?", "{0,2}?"};
    // Two of the twelve quantifiers are empty, so an unquantified atom is twice as likely as any
    // single quantifier.
    return std::string(atoms[pick(10)]) + quantifiers[pick(12)];
  }

  std::mt19937 random_;
};

}  // namespace

TEST(backtracking_matcher, random_expressions_end_where_the_dfa_ends) {
  int compared = 0;
  // Fixed seeds make every run the same; each expression is checked against eight texts.
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    expression_maker maker(seed);
    const std::string expression = maker.expression();
    const compiled c = compile(expression);
    // Expressions that fail translation or that the matcher refuses are not counted.
    if (!c.matcher || !c.dfa) continue;
    ++compared;
    for (int round = 0; round < 8; ++round) {
      expect_same_as_dfa(c, maker.text(), "\"" + expression + "\" seed " + std::to_string(seed));
      // An ASSERT inside the helper returns only from the helper, so the test checks for a fatal
      // failure here and stops.
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(compared, 2000);  // the generator's expressions are the matcher's kind
}

TEST(backtracking_matcher, standard_expressions_are_taken_and_agree_on_widgets) {
  const std::string page =
      "<p>x</p><iframe src=\"http://127.0.0.1/facebook.com/plugins/like.php?a=1\" width=\"4\" "
      "style=\"b\">inner <b>text</b></iframe><iframe src=\"/embed/map.html\" width=\"3\"></iframe>"
      "<fb:like href=\"http://127.0.0.1/x\" send=\"false\" /><fb:comments a=\"b\" >c</fb:comments>"
      "<div class=\"fb-like\" data-x=\"y\" ></div><div class=\"fb-share\" x=\"1\" ></div>"
      "<script>var a = 1;</script><script>js.src=\"//connect.facebook.net/en_US/sdk.js\";</script>"
      "<iframe src=\"facebook.com\"></iframe><iframe src=\"a facebook.com b\" x=\"1\" />";
  // Both standard patterns must compile to a matcher and agree with RE2 at every offset of a page
  // that mixes widgets with ordinary markup.
  for (const std::string& expression : {standard_widget_pattern, standard_script_pattern}) {
    const compiled c = compile(expression);
    ASSERT_TRUE(c.matcher && c.dfa) << expression;
    expect_same_as_dfa(c, page, expression);
  }
}

TEST(backtracking_matcher, takes_only_repeats_of_one_byte_set) {
  // These repeat a two-byte sequence, an alternative and a group with two parts; RE2 takes them,
  // the matcher refuses them.
  for (const char* expression : {"(ab)*c", "(?:a|b)+", "x(a.)?y"}) {
    const compiled c = compile(expression);
    ASSERT_TRUE(c.dfa) << expression;
    EXPECT_FALSE(c.matcher) << expression;
  }
  // The group (a|b) is not repeated, and [^>]*? and c{2,5} each repeat one byte set, so the
  // matcher takes it.
  EXPECT_TRUE(compile("(a|b)[^>]*?c{2,5}").matcher);
}

TEST(backtracking_matcher, gives_up_on_runaway_backtracking) {
  // Three nested ways to split a long run, and no "x" to end it.
  const compiled c = compile("<[^>]*[^>]*[^>]*x");
  ASSERT_TRUE(c.matcher);
  // With 5000 bytes, the three runs can split the a's in C(5002, 2), about 12.5 million, ways, all
  // of which fail.
  const std::string text = "<" + std::string(5000, 'a');
  std::size_t end = 0;
  EXPECT_EQ(c.matcher->match_at(text, 0, end), backtracking_matcher::outcome::gave_up);
  // With the x added, the greedy runs only have to give back the final x a few times, and the
  // match ends one past it, at 5002.
  EXPECT_EQ(c.matcher->match_at(text + "x", 0, end), backtracking_matcher::outcome::matched);
  EXPECT_EQ(end, text.size() + 1);
}
