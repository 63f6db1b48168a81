// Which engine runs which expression (the choice regex_engine's constructor
// makes): RE2 for what both dialects read alike, Xpressive for everything else.
// Which expressions the backtracking matcher takes beside RE2:
// backtracking_matcher_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/standard_settings.hpp"
#include "filters/engine/pattern_translation.hpp"
#include "filters/engine/regex_engine.hpp"

namespace {

bool runs_linear(const std::string& expression) { return regex_engine(expression).linear(); }

TEST(engine_choice, standard_expressions_run_in_linear_time) {
  EXPECT_TRUE(runs_linear(standard_script_pattern));
  EXPECT_TRUE(runs_linear(standard_widget_pattern));
  const auto script = translate_for_linear_engine(standard_script_pattern);
  ASSERT_TRUE(script);
  // The dots of the host name are wildcards.
  EXPECT_EQ(script->required_literals, std::vector<std::string>{"//connect"});
  const auto widget = translate_for_linear_engine(standard_widget_pattern);
  ASSERT_TRUE(widget);
  EXPECT_FALSE(widget->required_literals.empty());
}

TEST(engine_choice, syntax_outside_the_common_ground_stays_with_xpressive) {
  const char* refused[] = {
      "^a",       "a$",        "\\bword",   "\\Bx",      "\\<a",     "a\\>",      "\\Aa",
      "a\\Z",     "(a)\\1",    "a(?=b)",    "a(?!b)",    "(?<=a)b",  "(?<!a)b",   "(?i)abc",
      "(?>a+)b",  "\\d+",      "\\w",       "\\s",       "\\x41",    "\\n",       "[[:alpha:]]",
      "[\\d]",    "[]a]",      "[a-]",      "[-a]",      "[\\w]",    "(a*)*",     "(a?)+",
      "(|a)*",    "()+",       "a{,3}",     "a{1000000}", "a**",     "a+*",       "a{2}{3}",
      "a{0}",     "a{0,0}",    "}",         "]",         "{",        "(?P<n>a)",  "(?#c)a",
      "[\\x80-\\xff]", "[\x80-\xff]", "(?:a|b*)*", "\\Qa\\E",
  };
  for (const char* pattern : refused) {
    EXPECT_FALSE(translate_for_linear_engine(pattern)) << pattern;
  }
}

TEST(engine_choice, leading_repeat_skip_stays_with_xpressive) {
  // Xpressive moves its next try past a match here (it finds "a<" at 2, not
  // "ba<" at 1): the linear engine would find the real leftmost match.
  const std::string quirk = "[^a]?(?:<{1,3}[^a]+?(<?\?>+?..)|b<{1,3})?[ab]<";
  EXPECT_FALSE(runs_linear("[^<]*x"));
  EXPECT_TRUE(runs_linear("x[^<]*"));
  const regex_engine engine(quirk);
  EXPECT_FALSE(engine.linear());
  regex_engine::cursor cursor;
  const auto found = engine.search("xba<b", 0, cursor);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->position, 2u);
  EXPECT_EQ(found->length, 2u);
}

TEST(engine_choice, invalid_expression_is_xpressives_verdict) {
  EXPECT_THROW(regex_engine("(unclosed"), invalid_expression);
  EXPECT_THROW(regex_engine("a{2,1}"), invalid_expression);
  // RE2 would reject a repeat this large; Xpressive takes it.
  EXPECT_FALSE(runs_linear("a{1001}"));
}

}  // namespace
