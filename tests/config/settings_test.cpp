#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/xpressive/regex_error.hpp>

#include "config/settings.hpp"
#include "config/standard_settings.hpp"
#include "support/log_capture.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

const std::string compiling = "Compiling regular expressions";

struct user_agent_case {
  const char* name;
  std::string user_agent;
  bool whitelisted;
};

void PrintTo(const user_agent_case& c, std::ostream* os) { *os << c.name; }

class standard_user_agent_test : public ::testing::TestWithParam<user_agent_case> {};

TEST_P(standard_user_agent_test, selects_internet_explorer) {
  const settings values = standard_settings();
  EXPECT_EQ(values.is_user_agent_whitelisted(GetParam().user_agent), GetParam().whitelisted);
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

TEST(settings, empty_lists_match_nothing_and_compile_nothing) {
  log_capture log;
  const settings values;
  EXPECT_FALSE(values.use_fetching);
  EXPECT_FALSE(values.is_url_blacklisted("http://example.test/"));
  EXPECT_FALSE(values.is_user_agent_whitelisted("MSIE 10.0"));
  EXPECT_EQ(log.count(compiling), 0);
  EXPECT_TRUE(values.url_blacklist_regexes.empty());
}

TEST(settings, compiles_each_list_once_and_copies_share_it) {
  log_capture log;
  settings values;
  values.url_blacklist = {"ads\\.", "/track\\?"};
  values.user_agent_whitelist_for_filtering = {"MSIE"};

  EXPECT_TRUE(values.is_url_blacklisted("http://ads.example.test/x"));
  EXPECT_TRUE(values.is_url_blacklisted("http://example.test/track?id=1"));
  EXPECT_FALSE(values.is_url_blacklisted("http://example.test/"));
  EXPECT_EQ(log.count(compiling), 1);

  const settings copy = values;
  EXPECT_TRUE(copy.is_url_blacklisted("http://ads.example.test/"));
  EXPECT_EQ(log.count(compiling), 1);

  EXPECT_TRUE(copy.is_user_agent_whitelisted("x MSIE y"));
  EXPECT_EQ(log.count(compiling), 2);
}

TEST(settings, invalid_pattern_throws_and_is_never_half_used) {
  log_capture log;
  settings values;
  values.url_blacklist = {"valid", "(unclosed"};
  EXPECT_THROW(values.is_url_blacklisted("valid"), boost::xpressive::regex_error);
  // Nothing was published, so the next check tries (and fails) again instead
  // of silently using only the patterns before the bad one.
  EXPECT_TRUE(values.url_blacklist_regexes.empty());
  EXPECT_THROW(values.is_url_blacklisted("valid"), boost::xpressive::regex_error);
  EXPECT_EQ(log.count(compiling), 2);
}

TEST(settings, https_exemptions_skip_an_invalid_pattern_and_log_it_once) {
  log_capture log;
  settings values;
  EXPECT_FALSE(values.https_filtering);
  EXPECT_FALSE(values.is_https_filtering_exempt("bank.example:443"));
  EXPECT_EQ(log.count(compiling), 0);

  values.https_filtering_exempt = {"^pinned\\.", "(unclosed", "^bank\\.example:443$"};
  EXPECT_TRUE(values.is_https_filtering_exempt("bank.example:443"));
  EXPECT_TRUE(values.is_https_filtering_exempt("pinned.example:8443"));
  EXPECT_FALSE(values.is_https_filtering_exempt("bank.example:8443"));
  EXPECT_FALSE(values.is_https_filtering_exempt("(unclosed"));

  const auto errors = log.at_level(quarn::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Invalid https_filtering_exempt pattern, ignored ((unclosed): ", 0), 0u)
      << errors[0];
  EXPECT_EQ(log.count(compiling), 1);
}

TEST(settings, concurrent_first_checks_compile_once) {
  log_capture log;
  settings values;
  values.user_agent_whitelist_for_filtering = {standard_user_agent_pattern};
  values.url_blacklist = {"blocked"};

  constexpr int thread_count = 8;
  std::vector<int> failures(thread_count, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!values.is_user_agent_whitelisted("MSIE 9.0")) ++failures[static_cast<size_t>(i)];
        if (values.is_user_agent_whitelisted("Firefox")) ++failures[static_cast<size_t>(i)];
        if (!values.is_url_blacklisted("http://blocked/")) ++failures[static_cast<size_t>(i)];
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int f : failures) EXPECT_EQ(f, 0);
  EXPECT_EQ(log.count(compiling), 2);  // one fill per list
}

TEST(standard_settings, holds_the_standard_configuration) {
  const settings values = standard_settings();
  EXPECT_TRUE(values.use_fetching);
  EXPECT_EQ(values.incoming_whitelist, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(values.user_agent_whitelist_for_filtering,
            std::vector<std::string>{"(.*MSIE(?!(.*(Avant|AOL|TOB))).*|.*Trident.*rv.*)"});
  EXPECT_TRUE(values.url_blacklist.empty());
  EXPECT_FALSE(values.https_filtering);
  EXPECT_TRUE(values.https_filtering_exempt.empty());
  EXPECT_TRUE(values.upstream_trusted_cas.empty());

  ASSERT_EQ(values.filters.size(), 2u);
  const auto* scripts = dynamic_cast<const regex_replace_filter*>(values.filters[0].get());
  const auto* widgets = dynamic_cast<const regex_replace_filter*>(values.filters[1].get());
  ASSERT_TRUE(scripts && widgets);
  EXPECT_EQ(scripts->search_expression, "<script>+[^<]*//connect.facebook.net(.*?)</script>");
  EXPECT_EQ(widgets->search_expression, standard_widget_pattern);
  EXPECT_EQ(widgets->search_expression.size(), 722u);
  for (const auto* f : {scripts, widgets}) {
    EXPECT_EQ(f->replace_format, "<!-- calmpage [CONTENT] -->");
    EXPECT_FALSE(f->html_encode_matches);
  }

  ASSERT_EQ(values.filters_append_on_match.size(), 1u);
  const auto* banner = dynamic_cast<const replace_filter*>(values.filters_append_on_match[0].get());
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->replace_part, 2);
  EXPECT_EQ(banner->replace_code, standard_banner);
  EXPECT_EQ(standard_banner.size(), 334u);
}

TEST(standard_settings, widget_pattern_is_six_alternatives) {
  const std::string& p = standard_widget_pattern;
  EXPECT_EQ(p.rfind("(<iframe[^>]+src=\"[^\"]*facebook.com[^\"]+\"[^>]+( |\")>(.*?)</iframe>|", 0),
            0u);
  EXPECT_NE(p.find("|<iframe[^>]+src=\"[^\"]*facebook.com[^\"]+\"[^>]+/>|<fb:(activity|like|"),
            std::string::npos);
  EXPECT_NE(p.find("</fb:(activity|like|like-box|subscribe|comments|recommendations|"
                   "recommendations-bar|login-button|facepile)>|<div class=\"fb-(like|activity|"),
            std::string::npos);
  const std::string last = "\"[^>]+( |\")>(.*?)</div>)";
  EXPECT_EQ(p.substr(p.size() - last.size()), last);
}

}  // namespace
