// calmpage-filter --check: every filter, pattern and address of the settings, each bad
// one named by its place.
#include <gtest/gtest.h>

#include <functional>

#include "config/standard_settings.hpp"
#include "filters/replace_filter.hpp"
#include "main/workbench/workbench_fixture.hpp"

namespace {

// With no --config the program checks the standard settings; a clean run exits 0 and its summary
// counts 0 problems.
TEST_F(workbench_test, check_passes_the_standard_settings) {
  const workbench_result result = run({"--check"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(", 0 problems"), std::string::npos) << result.out;
}

TEST_F(workbench_test, check_names_each_bad_entry_by_its_place) {
  struct bad_entry {
    std::string place;
    std::function<void(settings&)> spoil;
  };
  // Each entry pairs the start of a report line with one change to the standard settings; any text
  // after ": " is not compared. Places count from 1, so inserting at begin() + 2 is reported as
  // filters #3.
  const std::vector<bad_entry> table = {
      {"filters #3: invalid expression \"a(b\": ",
       [](settings& s) { s.filters.insert(s.filters.begin() + 2, regex_filter("a(b", "x")); }},
      {"filters_append_on_match #1: invalid expression \"[z-a]\": ",
       [](settings& s) { s.filters_append_on_match.push_back(regex_filter("[z-a]", "x")); }},
      {"filters_append_on_match #2: replace_part 7 names no element",
       [](settings& s) {
         // A replace filter with only replace_part set, to 7, is reported by that number.
         auto f = std::make_shared<replace_filter>();
         f->replace_part = 7;
         s.filters_append_on_match.push_back(f);
       }},
      {"user_agent_whitelist_for_filtering #2: invalid pattern \"*MSIE\": ",
       [](settings& s) { s.user_agent_whitelist_for_filtering.push_back("*MSIE"); }},
      {"url_blacklist #1: invalid pattern \"(ads\": ",
       [](settings& s) { s.url_blacklist = {"(ads", "fine"}; }},
      {"https_filtering_exempt #2: invalid pattern \"bank\\\\\": ",
       [](settings& s) { s.https_filtering_exempt = {"ok", "bank\\"}; }},
      {"incoming_whitelist #2: \"localhost\" is no IP address",
       [](settings& s) { s.incoming_whitelist.push_back("localhost"); }},
      {"incoming_whitelist #1: \"::0:1\" never matches: clients are compared as \"::1\"",
       [](settings& s) { s.incoming_whitelist = {"::0:1"}; }},
  };
  // Within each list the stored settings put regex filters before replace filters: the
  // places are those of the chain as loaded.
  for (const bad_entry& entry : table) {
    SCOPED_TRACE(entry.place);
    settings values = standard_settings();
    entry.spoil(values);
    // The spoiled settings are saved to a file and passed with --check, so the check reads them as
    // loaded from disk.
    const workbench_result result = run({"--check", "--config", config_file(values)});
    // Any problem makes the status 2, and since each spoil adds one bad entry, the summary says "1
    // problem" in the singular.
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.out.find(entry.place), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(", 1 problem\n"), std::string::npos) << result.out;
  }
}

}  // namespace
