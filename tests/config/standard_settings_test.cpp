#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.hpp"
#include "config/standard_settings.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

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
