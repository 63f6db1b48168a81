#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/compiled_settings.hpp"
#include "config/standard_settings.hpp"
#include "filters/engine/regex_engine.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"
#include "support/filter_chain.hpp"
#include "support/log_capture.hpp"

namespace {

const std::string compiling = "Compiling regular expressions";
const std::string compiling_filter = "Compiling filter regex.";

struct user_agent_case {
  const char* name;
  std::string user_agent;
  bool whitelisted;
};

void PrintTo(const user_agent_case& c, std::ostream* os) { *os << c.name; }

class standard_user_agent_test : public ::testing::TestWithParam<user_agent_case> {};

TEST_P(standard_user_agent_test, selects_internet_explorer) {
  const compiled_settings compiled(standard_settings());
  EXPECT_EQ(compiled.is_user_agent_whitelisted(GetParam().user_agent), GetParam().whitelisted);
}

INSTANTIATE_TEST_SUITE_P(
    cases, standard_user_agent_test,
    ::testing::Values(
        user_agent_case{"msie10", "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1)", true},
        user_agent_case{"msie8_aol", "Mozilla/4.0 (compatible; MSIE 8.0; AOL 9.7; Windows NT 5.1)",
                        false},
        user_agent_case{"msie8_aol_trident",
                        "Mozilla/4.0 (compatible; MSIE 8.0; AOL 9.7; Trident/4.0; rv:8.0)", true},
        user_agent_case{"msie_avant", "Mozilla/4.0 (compatible; MSIE 7.0; Avant Browser)", false},
        user_agent_case{"msie_tob", "Mozilla/4.0 (compatible; MSIE 7.0; TOB 6.1)", false},
        user_agent_case{"ie11", "Mozilla/5.0 (Windows NT 6.3; Trident/7.0; rv:11.0) like Gecko",
                        true},
        user_agent_case{"trident_without_rv", "Mozilla/5.0 (Trident/7.0)", false},
        user_agent_case{"firefox", "Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Firefox/115.0",
                        false},
        user_agent_case{"case_sensitive", "Mozilla/4.0 (compatible; msie 8.0)", false},
        user_agent_case{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

std::shared_ptr<regex_replace_filter> regex(const std::string& expression,
                                            const std::string& format) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  return f;
}

TEST(compiled_settings, empty_lists_match_nothing_and_compile_nothing) {
  log_capture log;
  const compiled_settings compiled{settings()};
  EXPECT_FALSE(compiled.is_url_blacklisted("http://example.test/"));
  EXPECT_FALSE(compiled.is_user_agent_whitelisted("MSIE 10.0"));
  EXPECT_FALSE(compiled.is_https_filtering_exempt("bank.example:443"));
  EXPECT_TRUE(compiled.problems().empty());
  EXPECT_EQ(log.count(compiling), 0);
}

TEST(compiled_settings, compiles_everything_when_made_and_never_again) {
  log_capture log;
  settings values;
  values.url_blacklist = {"ads\\.", "/track\\?"};
  values.user_agent_whitelist_for_filtering = {"MSIE"};
  values.filters = {regex("<b>", "[[CONTENT]]")};
  const auto compiled = compiled_settings::make(values);
  EXPECT_EQ(log.count(compiling), 2);
  EXPECT_EQ(log.count(compiling_filter), 1);

  EXPECT_TRUE(compiled->is_url_blacklisted("http://ads.example.test/x"));
  EXPECT_TRUE(compiled->is_url_blacklisted("http://example.test/track?id=1"));
  EXPECT_FALSE(compiled->is_url_blacklisted("http://example.test/"));
  EXPECT_TRUE(compiled->is_user_agent_whitelisted("x MSIE y"));
  EXPECT_EQ(apply_filters(*compiled, "a<b>c"), "a[<b>]c");
  EXPECT_EQ(apply_filters(*compiled, "<b><b>"), "[<b>][<b>]");
  EXPECT_EQ(log.count(compiling), 2);
  EXPECT_EQ(log.count(compiling_filter), 1);
}

// A bad pattern leaves the rest of its list working, except in the browser list, where
// it selects no browser at all; each is reported with its list, place and the engine's
// reason.
TEST(compiled_settings, invalid_patterns_behave_by_list_and_are_named) {
  settings values;
  values.user_agent_whitelist_for_filtering = {"MSIE", "(unclosed"};
  values.url_blacklist = {"(bad", "ads\\."};
  values.https_filtering_exempt = {"pinned\\..*", "[z-a]", "^bank\\.example:443$"};
  const compiled_settings compiled(values);

  EXPECT_FALSE(compiled.is_user_agent_whitelisted("MSIE 10.0"));
  EXPECT_TRUE(compiled.is_url_blacklisted("http://ads.example/"));
  EXPECT_FALSE(compiled.is_url_blacklisted("(bad"));
  EXPECT_TRUE(compiled.is_https_filtering_exempt("bank.example:443"));
  EXPECT_TRUE(compiled.is_https_filtering_exempt("pinned.example:8443"));
  EXPECT_FALSE(compiled.is_https_filtering_exempt("bank.example:8443"));

  const auto& problems = compiled.problems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0].where, "user_agent_whitelist_for_filtering #2");
  EXPECT_EQ(problems[1].where, "url_blacklist #1");
  EXPECT_EQ(problems[2].where, "https_filtering_exempt #2");
  EXPECT_EQ(problems[1].what.rfind("invalid pattern \"(bad\": ", 0), 0u) << problems[1].what;
  EXPECT_GT(problems[1].what.size(), std::string("invalid pattern \"(bad\": ").size());
}

// A pattern names whole targets: a part of one must not exempt a look-alike host.
TEST(compiled_settings, https_exemptions_match_the_whole_target) {
  settings values;
  values.https_filtering_exempt = {"bank\\.example:443", "7\\.0\\.0\\.1:4502", "[a-z]+\\.test"};
  const compiled_settings compiled(values);
  EXPECT_TRUE(compiled.is_https_filtering_exempt("bank.example:443"));
  for (const char* target : {"evilbank.example:443", "bank.example:4430", "bank.example.evil:443",
                             "127.0.0.1:45025", "17.0.0.1:4502", "pinned.test:443"}) {
    EXPECT_FALSE(compiled.is_https_filtering_exempt(target)) << target;
  }
}

TEST(compiled_settings, https_exemptions_log_an_invalid_pattern_once) {
  log_capture log;
  settings values;
  values.https_filtering_exempt = {"(unclosed", "^bank\\.example:443$"};
  const compiled_settings compiled(values);
  EXPECT_TRUE(log.at_level(quarn::error).empty());
  EXPECT_TRUE(compiled.is_https_filtering_exempt("bank.example:443"));
  EXPECT_FALSE(compiled.is_https_filtering_exempt("(unclosed"));

  const auto errors = log.at_level(quarn::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Invalid https_filtering_exempt pattern, ignored ((unclosed): ", 0), 0u)
      << errors[0];
}

// The chain runs up to the broken filter and fails there with the engine's error, as
// the filter itself would; the settings know which filter it was.
TEST(compiled_settings, a_filter_that_does_not_compile_fails_the_chain_at_its_place) {
  log_capture log;
  settings values;
  auto broken = regex("(", "x");
  auto part = std::make_shared<replace_filter>();
  part->replace_part = 7;
  values.filters = {regex("a", "b"), broken};
  values.filters_append_on_match = {part};
  const compiled_settings compiled(values);

  EXPECT_EQ(compiled.first_broken_filter(), broken.get());
  EXPECT_THROW(apply_filters(compiled, "<html><body>a</body></html>"), invalid_expression);
  EXPECT_EQ(log.count(compiling_filter), 2);
  ASSERT_EQ(compiled.problems().size(), 2u);
  EXPECT_EQ(compiled.problems()[0].where, "filters #2");
  EXPECT_EQ(compiled.problems()[0].what.rfind("invalid expression \"(\": ", 0), 0u);
  EXPECT_EQ(compiled.problems()[1].where, "filters_append_on_match #1");
  EXPECT_EQ(compiled.problems()[1].what.rfind("replace_part 7 names no element", 0), 0u);
  ASSERT_EQ(compiled.filters().size(), 2u);
  EXPECT_EQ(compiled.filters()[1]->name(), "(");
}

// One compiled object read by many threads at once (TSan sees any write).
TEST(compiled_settings, threads_share_one_compiled_object) {
  settings values = standard_settings();
  values.url_blacklist = {"blocked"};
  const auto compiled = compiled_settings::make(values);
  const std::string page =
      "<html><body><div class=\"fb-like\" data-href=\"x\">y</div></body></html>";
  const std::string expected = apply_filters(*compiled, page);
  ASSERT_NE(expected, page);

  constexpr int thread_count = 8;
  std::vector<int> failures(thread_count, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        int& failed = failures[static_cast<std::size_t>(i)];
        if (!compiled->is_user_agent_whitelisted("MSIE 9.0")) ++failed;
        if (compiled->is_user_agent_whitelisted("Firefox")) ++failed;
        if (!compiled->is_url_blacklisted("http://blocked/")) ++failed;
        if (apply_filters(*compiled, page) != expected) ++failed;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
