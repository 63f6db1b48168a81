// The filter set shipped in examples/todays-widgets: it loads as the proxy
// loads config.xml, and the workbench (calmpage-filter, run as a process as a
// user would) shows it commenting out each network's loader and widget while
// the readable fallback stays and the bar is added, and leaving pages without
// widgets alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/serialization/version.hpp>

#include "config/config.hpp"
#include "config/config_serialization.hpp"
#include "config/standard_settings.hpp"
#include "filters/apply_filters.hpp"
#include "filters/engine/regex_engine.hpp"
#include "filters/regex_replace_filter.hpp"
#include "support/filter_chain.hpp"
#include "support/reference_filters.hpp"
#include "support/social_embeds.hpp"
#include "support/temp_dir.hpp"
#include "main/workbench/workbench_fixture.hpp"

// Test names show what a case is rather than its bytes.
void PrintTo(const social_embed& embed, std::ostream* out) {
  *out << embed.network << ": " << embed.shape;
}
void PrintTo(const widget_free_markup& page, std::ostream* out) { *out << page.what; }

namespace {

const std::string example_path = CALMPAGE_TEST_SOURCE_DIR "/../examples/todays-widgets/config.xml";
const std::string firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

const settings& example() {
  static const settings loaded = load_settings(example_path);
  return loaded;
}

std::string commented(const std::string& markup) {
  return "<!-- calmpage " + markup + " -->";
}

/// What the proxy sends for a page built from `embed`: every removed piece a
/// comment, the rest as it was, and the body under the standard bar.
std::string expected_page(const social_embed& embed) {
  std::string body;
  for (const embed_piece& p : embed.pieces) body += p.removed ? commented(p.markup) : p.markup;
  const std::string page = page_with(body);
  const std::size_t body_begin = page.find("<body>") + 6;
  const std::size_t body_end = page.find("</body>");
  std::string bar = standard_banner;
  boost::replace_all(bar, "[$--BODY--$]", page.substr(body_begin, body_end - body_begin));
  return page.substr(0, body_begin) + bar + page.substr(body_end);
}

/// `settings` written out with its filters and User-Agent patterns replaced by the standard ones.
std::string outside_the_filters(settings values) {
  const settings standard = standard_settings();
  values.filters = standard.filters;
  values.user_agent_whitelist_for_filtering = standard.user_agent_whitelist_for_filtering;
  std::ostringstream out;
  save_settings(values, out);
  return out.str();
}

TEST(todays_widgets_file, loads_at_the_current_settings_version_and_differs_only_in_filters) {
  const std::string text = read_file(example_path);
  const std::string version_attribute =
      "<config_settings class_id=\"1\" tracking_level=\"0\" version=\"" +
      std::to_string(boost::serialization::version<settings>::value) + "\">";
  EXPECT_NE(text.find(version_attribute), std::string::npos)
      << "regenerate the example at the current settings version";

  const settings& loaded = example();
  EXPECT_EQ(outside_the_filters(loaded), outside_the_filters(standard_settings()));
  ASSERT_FALSE(loaded.filters.empty());
  for (const auto& f : loaded.filters) {
    const auto* regex = dynamic_cast<const regex_replace_filter*>(f.get());
    ASSERT_NE(regex, nullptr);
    EXPECT_EQ(regex->replace_format, standard_comment_format);
    EXPECT_FALSE(regex->html_encode_matches);
    // RE2 runs every expression of the set: a search stays linear in the page.
    EXPECT_TRUE(regex_engine(regex->search_expression).linear()) << regex->search_expression;
  }
}

TEST(todays_widgets_file, filters_for_todays_browsers_as_well_as_internet_explorer) {
  const compiled_settings loaded(example());
  for (const std::string& agent : std::vector<std::string>{
           firefox,
           "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/131.0.0.0 Safari/537.36",
           "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko"}) {
    EXPECT_TRUE(loaded.is_user_agent_whitelisted(agent)) << agent;
  }
  for (const std::string agent : {"curl/8.5.0", "Wget/1.21.3", "Lynx/2.9.0dev.12 libwww-FM/2.14"}) {
    EXPECT_FALSE(loaded.is_user_agent_whitelisted(agent)) << agent;
  }
}

using todays_widgets_workbench = workbench_test;

TEST_F(todays_widgets_workbench, check_finds_nothing_wrong_with_the_example) {
  const workbench_result result = run({"--config", example_path, "--check"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
}

class todays_widgets_embed : public workbench_test,
                             public ::testing::WithParamInterface<social_embed> {};

TEST_P(todays_widgets_embed, widget_becomes_a_comment_fallback_stays_and_the_bar_is_added) {
  const social_embed& embed = GetParam();
  const workbench_result result = run({"--config", example_path, "--user-agent", firefox,
                                       file("page.html", page_with(embed.markup()))});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, expected_page(embed));
}

INSTANTIATE_TEST_SUITE_P(networks, todays_widgets_embed, ::testing::ValuesIn(todays_embeds()),
                         [](const auto& info) {
                           return info.param.network + "_" + std::to_string(info.index);
                         });

class todays_widgets_plain : public workbench_test,
                             public ::testing::WithParamInterface<widget_free_markup> {};

TEST_P(todays_widgets_plain, page_without_widgets_is_left_as_it_is) {
  const std::string page = page_with(GetParam().markup);
  const workbench_result result =
      run({"--config", example_path, "--user-agent", firefox, file("page.html", page)});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, page);
}

INSTANTIATE_TEST_SUITE_P(pages, todays_widgets_plain, ::testing::ValuesIn(widget_free_pages()),
                         [](const auto& info) { return "page_" + std::to_string(info.index); });

TEST(todays_widgets_chain, every_network_on_one_page_among_ordinary_markup) {
  social_embed all{"all", "", {}};
  const auto& plain = widget_free_pages();
  const auto& embeds = todays_embeds();
  for (std::size_t i = 0; i < std::max(plain.size(), embeds.size()); ++i) {
    if (i < plain.size()) all.pieces.push_back(kept(plain[i].markup + "\n"));
    if (i < embeds.size()) {
      all.pieces.insert(all.pieces.end(), embeds[i].pieces.begin(), embeds[i].pieces.end());
    }
  }
  const std::string page = page_with(all.markup());
  const std::string filtered = apply_filters(example(), page);
  EXPECT_EQ(filtered, expected_page(all));
  // The engine reads every expression as plain Xpressive does.
  EXPECT_EQ(filtered, reference_apply_filters(example(), page));
}

}  // namespace
