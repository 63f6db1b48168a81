#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "config/config.hpp"
#include "config/standard_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/log_capture.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

std::shared_ptr<regex_replace_filter> regex(const std::string& expression, bool encode) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = "<!-- [CONTENT] & [MATCH_GUID] -->";
  f->html_encode_matches = encode;
  return f;
}

std::shared_ptr<replace_filter> replacer(const std::string& code, int part) {
  auto f = std::make_shared<replace_filter>();
  f->replace_code = code;
  f->replace_part = part;
  return f;
}

const regex_replace_filter& as_regex(const std::shared_ptr<filter>& f) {
  return dynamic_cast<const regex_replace_filter&>(*f);
}

const replace_filter& as_replacer(const std::shared_ptr<filter>& f) {
  return dynamic_cast<const replace_filter&>(*f);
}

/// Each piece appears in `text`, after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
  std::size_t at = 0;
  for (const std::string& piece : pieces) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece;
    at = found + piece.size();
  }
}

class config_file_test : public ::testing::Test {
 protected:
  log_capture log;
  temp_dir dir;
  std::string path = dir.file("config.xml");
};

TEST_F(config_file_test, round_trip_puts_regex_filters_before_replace_filters) {
  settings values;
  values.use_fetching = false;
  values.incoming_whitelist = {"127.0.0.1", "10.0.0.2"};
  values.user_agent_whitelist_for_filtering = {"a<b&\"c'd>", "caf\xc3\xa9"};
  values.filters = {replacer("[$--BODY--$]<hr>", 2), regex("one", true), replacer("h", 1),
                    regex("two", false)};
  values.filters_append_on_match = {replacer("x", 0)};
  save_settings(values, path);

  const settings loaded = load_settings(path);
  EXPECT_FALSE(loaded.use_fetching);
  EXPECT_EQ(loaded.incoming_whitelist, values.incoming_whitelist);
  EXPECT_EQ(loaded.user_agent_whitelist_for_filtering, values.user_agent_whitelist_for_filtering);
  EXPECT_TRUE(loaded.url_blacklist.empty());

  ASSERT_EQ(loaded.filters.size(), 4u);
  EXPECT_EQ(as_regex(loaded.filters[0]).search_expression, "one");
  EXPECT_TRUE(as_regex(loaded.filters[0]).html_encode_matches);
  EXPECT_EQ(as_regex(loaded.filters[0]).replace_format, "<!-- [CONTENT] & [MATCH_GUID] -->");
  EXPECT_EQ(as_regex(loaded.filters[1]).search_expression, "two");
  EXPECT_FALSE(as_regex(loaded.filters[1]).html_encode_matches);
  EXPECT_EQ(as_replacer(loaded.filters[2]).replace_code, "[$--BODY--$]<hr>");
  EXPECT_EQ(as_replacer(loaded.filters[2]).replace_part, 2);
  EXPECT_EQ(as_replacer(loaded.filters[3]).replace_code, "h");
  EXPECT_EQ(as_replacer(loaded.filters[3]).replace_part, 1);
  ASSERT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_EQ(as_replacer(loaded.filters_append_on_match[0]).replace_part, 0);
}

TEST_F(config_file_test, booleans_are_stored_as_digits) {
  settings values;
  values.use_fetching = true;
  values.filters = {regex("x", true)};
  save_settings(values, path);
  std::string text = read_file(path);
  EXPECT_NE(text.find("<use_fetching>1</use_fetching>"), std::string::npos);
  EXPECT_NE(text.find("<html_encode_matches>1</html_encode_matches>"), std::string::npos);

  boost::replace_all(text, "<use_fetching>1<", "<use_fetching>0<");
  write_file(path, text);
  EXPECT_FALSE(load_settings(path).use_fetching);
}

TEST_F(config_file_test, standard_file_has_the_stored_layout) {
  write_standard_config(path);
  EXPECT_EQ(log.count("create standard config file."), 1);
  const std::string text = read_file(path);

  // Element names and order are the stored format other installations rely on.
  const std::vector<std::string> in_order = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>",
      "<!DOCTYPE boost_serialization>",
      "<boost_serialization signature=\"serialization::archive\" version=\"",
      "<config class_id=\"0\" tracking_level=\"0\" version=\"0\">",
      "<config_settings ",
      "<use_fetching>1</use_fetching>",
      "<incoming_whitelist ", "<count>1</count>", "<item_version>0</item_version>",
      "<item>127.0.0.1</item>",
      "<user_agent_whitelist_for_filtering>", "<count>1</count>",
      "<item>(.*MSIE(?!(.*(Avant|AOL|TOB))).*|.*Trident.*rv.*)</item>",
      "<url_blacklist>", "<count>0</count>", "</url_blacklist>",
      "<https_filtering>0</https_filtering>",
      "<https_filtering_exempt>", "<count>0</count>", "</https_filtering_exempt>",
      "<upstream_trusted_cas></upstream_trusted_cas>",
      "<forward_accept_encoding>0</forward_accept_encoding>",
      "<learned_exemption_hours>24</learned_exemption_hours>",
      "<upstream_proxy></upstream_proxy>",
      "</config_settings>",
      "<regex_replace_filters ", "<count>2</count>",
      "<search_expression>&lt;script&gt;+[^&lt;]*//connect.facebook.net(.*?)&lt;/script&gt;"
      "</search_expression>",
      "<replace_format>&lt;!-- calmpage [CONTENT] --&gt;</replace_format>",
      "<html_encode_matches>0</html_encode_matches>",
      "<search_expression>(&lt;iframe[^&gt;]+src=&quot;[^&quot;]*facebook.com",
      "<html_encode_matches>0</html_encode_matches>",
      "</regex_replace_filters>",
      "<replace_filters ", "<count>0</count>", "</replace_filters>",
      "<regex_replace_filters_append_on_match>", "<count>0</count>",
      "<replace_filters_append_on_match>", "<count>1</count>",
      "<replace_part>2</replace_part>",
      "<replace_code>&lt;div style=&quot;background-color:#D3D3D3;",
      "[$--BODY--$]&lt;/div&gt;</replace_code>",
      "</replace_filters_append_on_match>",
      "</config>",
      "</boost_serialization>"};
  expect_in_order(text, in_order);

  const settings loaded = load_settings(path);
  ASSERT_EQ(loaded.filters.size(), 2u);
  EXPECT_EQ(as_regex(loaded.filters[0]).search_expression, standard_script_pattern);
  EXPECT_EQ(as_regex(loaded.filters[1]).search_expression, standard_widget_pattern);
  ASSERT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_EQ(as_replacer(loaded.filters_append_on_match[0]).replace_code, standard_banner);
}

TEST_F(config_file_test, https_settings_round_trip_after_the_older_ones) {
  settings values;
  values.url_blacklist = {"ads\\."};
  values.https_filtering = true;
  values.https_filtering_exempt = {"^bank\\.example:443$", "a<b"};
  values.upstream_trusted_cas = "/etc/corp/ca.pem";
  save_settings(values, path);
  const std::string text = read_file(path);

  const std::vector<std::string> in_order = {
      "<config_settings class_id=\"1\" tracking_level=\"0\" version=\"4\">",
      "</url_blacklist>",
      "<https_filtering>1</https_filtering>",
      "<https_filtering_exempt>", "<count>2</count>", "<item>^bank\\.example:443$</item>",
      "<item>a&lt;b</item>", "</https_filtering_exempt>",
      "<upstream_trusted_cas>/etc/corp/ca.pem</upstream_trusted_cas>",
      "</config_settings>"};
  expect_in_order(text, in_order);

  const settings loaded = load_settings(path);
  EXPECT_TRUE(loaded.https_filtering);
  EXPECT_EQ(loaded.https_filtering_exempt, values.https_filtering_exempt);
  EXPECT_EQ(loaded.upstream_trusted_cas, values.upstream_trusted_cas);
  EXPECT_EQ(loaded.url_blacklist, values.url_blacklist);
}

TEST_F(config_file_test, file_of_class_version_0_loads_with_https_settings_at_defaults) {
  const settings loaded =
      load_settings(std::string(CALMPAGE_TEST_SOURCE_DIR) + "/config/fixtures/config_class_version_0.xml");
  EXPECT_TRUE(loaded.use_fetching);
  EXPECT_EQ(loaded.incoming_whitelist, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(loaded.user_agent_whitelist_for_filtering, std::vector<std::string>{"MSIE"});
  EXPECT_EQ(loaded.url_blacklist, std::vector<std::string>{"ads\\."});
  ASSERT_EQ(loaded.filters.size(), 1u);
  EXPECT_EQ(as_regex(loaded.filters[0]).search_expression, "<b>");
  ASSERT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_EQ(as_replacer(loaded.filters_append_on_match[0]).replace_code, "bar[$--BODY--$]");

  EXPECT_FALSE(loaded.https_filtering);
  EXPECT_TRUE(loaded.https_filtering_exempt.empty());
  EXPECT_TRUE(loaded.upstream_trusted_cas.empty());
  EXPECT_FALSE(loaded.forward_accept_encoding);
  EXPECT_EQ(loaded.learned_exemption_hours, 24u);
}

TEST_F(config_file_test, file_of_class_version_1_loads_with_forward_accept_encoding_off) {
  const settings loaded =
      load_settings(std::string(CALMPAGE_TEST_SOURCE_DIR) + "/config/fixtures/config_class_version_1.xml");
  EXPECT_EQ(loaded.url_blacklist, std::vector<std::string>{"ads\\."});
  EXPECT_TRUE(loaded.https_filtering);
  EXPECT_EQ(loaded.https_filtering_exempt, std::vector<std::string>{"^bank\\.example:443$"});
  EXPECT_EQ(loaded.upstream_trusted_cas, "/etc/corp/ca.pem");
  ASSERT_EQ(loaded.filters.size(), 1u);
  EXPECT_EQ(as_regex(loaded.filters[0]).search_expression, "<b>");
  EXPECT_FALSE(loaded.forward_accept_encoding);
}

TEST_F(config_file_test, file_of_class_version_2_loads_with_learned_exemptions_for_24_hours) {
  const settings loaded =
      load_settings(std::string(CALMPAGE_TEST_SOURCE_DIR) + "/config/fixtures/config_class_version_2.xml");
  EXPECT_TRUE(loaded.https_filtering);
  EXPECT_EQ(loaded.upstream_trusted_cas, "/etc/corp/ca.pem");
  EXPECT_TRUE(loaded.forward_accept_encoding);
  ASSERT_EQ(loaded.filters.size(), 1u);
  ASSERT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_EQ(loaded.learned_exemption_hours, 24u);
}

TEST_F(config_file_test, file_of_class_version_3_loads_connecting_directly) {
  const settings loaded =
      load_settings(std::string(CALMPAGE_TEST_SOURCE_DIR) + "/config/fixtures/config_class_version_3.xml");
  EXPECT_TRUE(loaded.forward_accept_encoding);
  EXPECT_EQ(loaded.learned_exemption_hours, 6u);
  ASSERT_EQ(loaded.filters.size(), 1u);
  ASSERT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_EQ(loaded.upstream_proxy, "");
}

TEST_F(config_file_test, upstream_proxy_round_trips_last) {
  settings values;
  values.learned_exemption_hours = 6;
  values.upstream_proxy = "http://u:p%40ss@proxy.example:3128";
  save_settings(values, path);
  expect_in_order(read_file(path),
                  {"<learned_exemption_hours>6</learned_exemption_hours>",
                   "<upstream_proxy>http://u:p%40ss@proxy.example:3128</upstream_proxy>",
                   "</config_settings>"});
  EXPECT_EQ(load_settings(path).upstream_proxy, "http://u:p%40ss@proxy.example:3128");
}

TEST_F(config_file_test, learned_exemption_hours_round_trip_last) {
  settings values;
  values.forward_accept_encoding = true;
  values.learned_exemption_hours = 0;
  save_settings(values, path);
  expect_in_order(read_file(path), {"<forward_accept_encoding>1</forward_accept_encoding>",
                                    "<learned_exemption_hours>0</learned_exemption_hours>",
                                    "</config_settings>"});
  EXPECT_EQ(load_settings(path).learned_exemption_hours, 0u);
}

TEST_F(config_file_test, forward_accept_encoding_round_trips_after_the_https_settings) {
  settings values;
  values.upstream_trusted_cas = "/etc/corp/ca.pem";
  values.forward_accept_encoding = true;
  save_settings(values, path);
  expect_in_order(read_file(path), {"<upstream_trusted_cas>/etc/corp/ca.pem</upstream_trusted_cas>",
                                    "<forward_accept_encoding>1</forward_accept_encoding>",
                                    "</config_settings>"});
  EXPECT_TRUE(load_settings(path).forward_accept_encoding);
}

TEST_F(config_file_test, file_from_an_older_library_still_loads) {
  write_standard_config(path);
  std::string text = read_file(path);
  const std::size_t at = text.find("version=\"", text.find("<boost_serialization"));
  const std::size_t end = text.find('"', at + 9);
  text.replace(at, end - at + 1, "version=\"11\"");
  write_file(path, text);

  const settings loaded = load_settings(path);
  EXPECT_EQ(loaded.filters.size(), 2u);
  EXPECT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_TRUE(loaded.use_fetching);
}

TEST_F(config_file_test, filter_referenced_twice_gets_one_owner) {
  settings values;
  auto shared = regex("both", false);
  values.filters = {shared};
  values.filters_append_on_match = {shared};
  save_settings(values, path);
  EXPECT_NE(read_file(path).find("object_id_reference"), std::string::npos);

  settings loaded = load_settings(path);
  ASSERT_EQ(loaded.filters.size(), 1u);
  ASSERT_EQ(loaded.filters_append_on_match.size(), 1u);
  EXPECT_EQ(loaded.filters[0], loaded.filters_append_on_match[0]);
  EXPECT_EQ(loaded.filters[0].use_count(), 2);  // released once, when both lists let go
}

TEST_F(config_file_test, filters_of_unknown_kinds_are_not_stored) {
  settings values;
  values.filters = {std::make_shared<filter>(), regex("kept", false)};
  save_settings(values, path);
  const settings loaded = load_settings(path);
  ASSERT_EQ(loaded.filters.size(), 1u);
  EXPECT_EQ(as_regex(loaded.filters[0]).search_expression, "kept");
}

TEST_F(config_file_test, null_item_in_a_hand_edited_file_is_skipped) {
  settings values;
  values.filters = {regex("kept", false)};
  save_settings(values, path);
  std::string text = read_file(path);
  // A null pointer as the archive writes it, in front of the real item.
  const std::size_t count_at = text.find("<count>1</count>", text.find("<regex_replace_filters "));
  text.replace(count_at, 16, "<count>2</count>");
  const std::size_t item_at = text.find("<item class_id=", count_at);
  text.insert(item_at, "<item class_id=\"-1\"></item>\n");
  write_file(path, text);

  const settings loaded = load_settings(path);
  ASSERT_EQ(loaded.filters.size(), 1u);
  EXPECT_EQ(as_regex(loaded.filters[0]).search_expression, "kept");
}

struct damage_case {
  const char* name;
  std::string from;
  std::string to;
  int occurrence = 0;  // which occurrence of `from` to damage
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.name; }

class damaged_file_test : public config_file_test,
                          public ::testing::WithParamInterface<damage_case> {};

// Each damaged file throws, read from a file or from a stream; filters created before
// the damage are freed (the sanitizer build checks that nothing leaks, is freed twice,
// or is read out of bounds).
TEST_P(damaged_file_test, throws) {
  settings values;
  values.incoming_whitelist = {"127.0.0.1"};
  values.filters = {regex("first", false), regex("second", false), replacer("r", 2)};
  values.filters_append_on_match = {replacer("b", 2)};
  save_settings(values, path);
  std::string text = read_file(path);
  {
    std::istringstream undamaged(text);
    ASSERT_NO_THROW(load_settings(undamaged));
  }
  std::size_t at = text.find(GetParam().from);
  for (int i = 0; i < GetParam().occurrence && at != std::string::npos; ++i) {
    at = text.find(GetParam().from, at + 1);
  }
  ASSERT_NE(at, std::string::npos);
  text.replace(at, GetParam().from.size(), GetParam().to);
  write_file(path, text);

  EXPECT_ANY_THROW(load_settings(path));
  std::istringstream in(text);
  EXPECT_ANY_THROW(load_settings(in));
}

const std::string long_name(4096, 'x');
const std::string first_filter = "<item class_id=\"4\"";

INSTANTIATE_TEST_SUITE_P(
    cases, damaged_file_test,
    ::testing::Values(
        damage_case{"not_xml", "<?xml", "garbage <<<"},
        damage_case{"truncated", "</replace_filters_append_on_match>", ""},
        damage_case{"wrong_signature", "serialization::archive", "something::else"},
        damage_case{"renamed_element", "<use_fetching>0</use_fetching>",
                    "<use_fetch>0</use_fetch>"},
        damage_case{"bad_bool_in_second_filter", "<html_encode_matches>0<",
                    "<html_encode_matches>maybe<", 1},
        damage_case{"bad_number_in_last_list", "<replace_part>2</replace_part>\n\t\t\t<replace_code>b",
                    "<replace_part>two</replace_part>\n\t\t\t<replace_code>b"},
        // An end tag is compared with the expected name only as far as both go.
        damage_case{"end_tag_longer_than_expected", "<count>1</count>",
                    "<count>1</count" + long_name + ">"},
        damage_case{"element_name_longer_than_any", "<use_fetching>0</use_fetching>",
                    "<" + long_name + ">0</" + long_name + ">"},
        damage_case{"end_tag_of_another_element", "</incoming_whitelist>",
                    "</user_agent_whitelist_for_filtering>"},
        damage_case{"end_tag_shorter_than_expected", "<count>1</count>", "<count>1</coun>"},
        // Claimed tracking would make the string list an object the failed load frees.
        damage_case{"string_list_claiming_tracking",
                    "<incoming_whitelist class_id=\"2\" tracking_level=\"0\"",
                    "<incoming_whitelist class_id=\"2\" tracking_level=\"1\""},
        // The closing root tag is read by the loader, not in a destructor that cannot throw.
        damage_case{"closing_root_tag_missing", "</boost_serialization>", ""},
        damage_case{"closing_root_tag_cut_short", "</boost_serialization>", "</boost_serializ"},
        // A list count is checked against the file's size before room is reserved.
        damage_case{"string_list_count_beyond_the_file", "<count>1</count>",
                    "<count>22222222222221</count>"},
        damage_case{"filter_list_count_beyond_the_file", "<count>1</count>",
                    "<count>22222222222221</count>", 2},
        // A pointer's class id must name a class the archive knows.
        damage_case{"filter_class_id_before_the_table", first_filter, "<item class_id=\"-6\""},
        damage_case{"filter_class_id_below_the_null_tag", first_filter, "<item class_id=\"-2\""},
        damage_case{"filter_class_id_not_yet_known", first_filter, "<item class_id=\"5\""},
        damage_case{"filter_class_id_past_the_table", first_filter, "<item class_id=\"60\""},
        damage_case{"filter_class_id_largest", first_filter, "<item class_id=\"32767\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(config_file_test, missing_file_throws) {
  EXPECT_ANY_THROW(load_settings(dir.file("absent.xml")));
}

TEST_F(config_file_test, unwritable_place_throws) {
  EXPECT_ANY_THROW(save_settings(standard_settings(), dir.file("no/such/dir/config.xml")));
}

}  // namespace
