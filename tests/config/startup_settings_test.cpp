#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "config/startup_settings.hpp"
#include "support/temp_dir.hpp"
#include "support/log_capture.hpp"

namespace {

const std::string create_line = "create standard config file.";

class startup_settings_test : public ::testing::Test {
 protected:
  log_capture log;
  temp_dir dir;
  std::string path = dir.file("config.xml");
};

void expect_standard(const settings& values) {
  EXPECT_TRUE(values.use_fetching);
  EXPECT_EQ(values.filters.size(), 2u);
  EXPECT_EQ(values.filters_append_on_match.size(), 1u);
  EXPECT_EQ(values.incoming_whitelist, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(startup_settings_test, missing_file_is_created_once) {
  expect_standard(load_startup_settings(path));
  EXPECT_EQ(log.count(create_line), 1);
  EXPECT_TRUE(log.at_level(quarn::error).empty());  // a first start is no error
  EXPECT_TRUE(std::filesystem::exists(path));

  expect_standard(load_startup_settings(path));
  EXPECT_EQ(log.count(create_line), 1);
}

TEST_F(startup_settings_test, user_file_is_used_as_it_stands) {
  settings mine;
  mine.incoming_whitelist = {"192.0.2.7"};
  save_settings(mine, path);
  const settings loaded = load_startup_settings(path);
  EXPECT_EQ(loaded.incoming_whitelist, std::vector<std::string>{"192.0.2.7"});
  EXPECT_FALSE(loaded.use_fetching);
  EXPECT_EQ(log.count(create_line), 0);
}

TEST_F(startup_settings_test, file_of_an_earlier_settings_version_is_used_and_kept_as_it_is) {
  const std::string earlier =
      read_file(std::string(CALMPAGE_TEST_SOURCE_DIR) + "/config/fixtures/config_class_version_0.xml");
  ASSERT_NE(earlier.find("<config_settings class_id=\"1\" tracking_level=\"0\" version=\"0\">"),
            std::string::npos);
  write_file(path, earlier);
  const settings loaded = load_startup_settings(path);
  EXPECT_EQ(loaded.user_agent_whitelist_for_filtering, std::vector<std::string>{"MSIE"});
  EXPECT_FALSE(loaded.https_filtering);
  EXPECT_EQ(read_file(path), earlier);
  EXPECT_FALSE(std::filesystem::exists(path + ".bad"));
  EXPECT_EQ(log.count(create_line), 0);
}

TEST_F(startup_settings_test, unloadable_file_is_kept_never_overwriting_an_earlier_one) {
  const std::string broken[] = {"<config>typo", "not xml at all", "third"};
  const std::string kept[] = {path + ".bad", path + ".bad.1", path + ".bad.2"};
  for (int i = 0; i < 3; ++i) {
    write_file(path, broken[i]);
    expect_standard(load_startup_settings(path));
    for (int j = 0; j <= i; ++j) EXPECT_EQ(read_file(kept[j]), broken[j]);
    EXPECT_FALSE(std::filesystem::exists(path + ".bad." + std::to_string(i + 1)));
  }
  EXPECT_EQ(log.count(create_line), 3);

  const auto errors = log.at_level(quarn::error);
  ASSERT_EQ(errors.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(errors[static_cast<size_t>(i)].find(kept[i] + "."), std::string::npos)
        << errors[static_cast<size_t>(i)];
  }
  // The file now in place is the standard one and loads without help.
  expect_standard(load_settings(path));
}

TEST_F(startup_settings_test, failure_to_write_the_standard_file_propagates) {
  EXPECT_ANY_THROW(load_startup_settings(dir.file("no/such/dir/config.xml")));
}

}  // namespace
