// config.xml inputs the fuzz target (fuzz/config_load_fuzz.cpp) found mishandled.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "config/config.hpp"
#include "config/standard_settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

// An end tag longer than the element expected at its place used to make the end-tag
// check read past the expected name (the sanitizer build of this test shows it);
// such a file is refused like any other damaged file. Equal names still load.
TEST(ConfigFuzzFindings, LongMismatchedEndTagIsRefusedSafely) {
  log_capture log;
  temp_dir dir;
  const std::string path = dir.file("config.xml");
  save_settings(standard_settings(), path);
  const std::string good = read_file(path);
  ASSERT_NO_THROW(load_settings(path));

  const std::string long_name(4096, 'x');
  const struct {
    const char* from;
    std::string to;
  } damages[] = {
      {"<count>1</count>", "<count>1</count" + long_name + ">"},
      {"<use_fetching>1</use_fetching>", "<" + long_name + ">1</" + long_name + ">"},
      {"</incoming_whitelist>", "</user_agent_whitelist_for_filtering>"},
      {"<count>1</count>", "<count>1</coun>"},
  };
  for (const auto& damage : damages) {
    std::string text = good;
    const auto at = text.find(damage.from);
    ASSERT_NE(at, std::string::npos) << damage.from;
    text.replace(at, std::string(damage.from).size(), damage.to);
    write_file(path, text);
    EXPECT_ANY_THROW(load_settings(path)) << damage.to.substr(0, 60);
  }
}

// The file says which classes the archive tracks. A file claiming tracking for a
// string list left a pointer into the object being loaded among the filters to free
// (the sanitizer build shows it; plain builds abort in free). Such a file is refused.
TEST(ConfigFuzzFindings, TrackedStringListIsRefusedWithoutFreeingIt) {
  log_capture log;
  temp_dir dir;
  const std::string path = dir.file("config.xml");
  save_settings(standard_settings(), path);
  std::string text = read_file(path);
  const std::string untracked = "<incoming_whitelist class_id=\"2\" tracking_level=\"0\"";
  const auto at = text.find(untracked);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, untracked.size(), "<incoming_whitelist class_id=\"2\" tracking_level=\"1\"");
  write_file(path, text);
  EXPECT_ANY_THROW(load_settings(path));
}

// The closing root tag used to be read in the archive's destructor: a file cut short
// after the settings threw from a destructor and ended the process.
TEST(ConfigFuzzFindings, FileWithoutClosingRootTagThrows) {
  log_capture log;
  temp_dir dir;
  const std::string path = dir.file("config.xml");
  save_settings(standard_settings(), path);
  std::string text = read_file(path);
  const auto closing = text.find("</boost_serialization>");
  ASSERT_NE(closing, std::string::npos);
  for (const std::string& ending : {std::string(), std::string("</boost_serializ")}) {
    write_file(path, text.substr(0, closing) + ending);
    EXPECT_ANY_THROW(load_settings(path));
  }
  write_file(path, text);
  EXPECT_NO_THROW(load_settings(path));
}

// A list count of trillions made the loader reserve room for that many items before
// reading one (terabytes: the sanitizer build aborts, others depend on the allocator).
// A count larger than the file is refused before anything is reserved.
TEST(ConfigFuzzFindings, ListCountLargerThanTheFileIsRefused) {
  log_capture log;
  temp_dir dir;
  const std::string path = dir.file("config.xml");
  save_settings(standard_settings(), path);
  const std::string good = read_file(path);
  for (const char* list : {"<incoming_whitelist", "<replace_filters_append_on_match"}) {
    std::string text = good;
    const auto count = text.find("<count>", text.find(list));
    ASSERT_NE(count, std::string::npos) << list;
    text.replace(count, text.find("</count>", count) - count, "<count>22222222222221");
    write_file(path, text);
    EXPECT_ANY_THROW(load_settings(path)) << list;
    std::istringstream in(text);
    EXPECT_ANY_THROW(load_settings(in)) << list;
  }
  std::istringstream in(good);
  EXPECT_NO_THROW(load_settings(in));
}

// A pointer item's class id indexes the archive's class table without a bounds check
// in Boost: a class_id of -6 read outside it (the sanitizer build reports a bus error).
// Ids of no known class are refused, on the first item of each pointer list and on a
// reference to an earlier class; the file as written still loads.
TEST(ConfigFuzzFindings, PointerClassIdOutsideTheClassTableIsRefused) {
  log_capture log;
  std::ostringstream out;
  save_settings(standard_settings(), out);
  const std::string good = out.str();
  const std::string first_item = "<item class_id=\"4\"";
  ASSERT_NE(good.find(first_item), std::string::npos);
  for (const char* id : {"-6", "-2", "5", "60", "32767"}) {
    std::string text = good;
    text.replace(text.find(first_item), first_item.size(),
                 std::string("<item class_id=\"") + id + "\"");
    std::istringstream in(text);
    EXPECT_ANY_THROW(load_settings(in)) << id;
  }
  std::istringstream in(good);
  EXPECT_NO_THROW(load_settings(in));
}

}  // namespace
