// packaging/config.xml.example is installed as the documented standard configuration:
// it must be byte for byte the file a first start writes, so it can never drift.
#include <gtest/gtest.h>

#include <string>

#include "config/startup_settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

TEST(config_example, is_the_file_a_first_start_writes) {
  log_capture log;
  temp_dir folder;
  load_startup_settings(folder.file("config.xml"));
  const std::string example =
      read_file(std::string(CALMPAGE_TEST_SOURCE_DIR) + "/../packaging/config.xml.example");
  ASSERT_FALSE(example.empty()) << "packaging/config.xml.example is missing";
  EXPECT_EQ(read_file(folder.file("config.xml")), example)
      << "regenerate it: run calmpage in an empty folder and copy its config.xml";
}
