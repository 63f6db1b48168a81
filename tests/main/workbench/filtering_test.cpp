// calmpage-filter prints the page the proxy would send, decides as the proxy does for a
// browser and an address, and fails loudly without ever writing a file.
#include <gtest/gtest.h>

#include "config/standard_settings.hpp"
#include "support/filter_chain.hpp"
#include "support/log_capture.hpp"
#include "main/workbench/workbench_fixture.hpp"

namespace {

// A CR LF page with an inline SDK script and a like iframe, which the standard chain changes.
const std::string widget_page =
    "<!DOCTYPE html>\r\n<html><head><title>t</title></head><body>\r\n<p>a</p>"
    "<script>(function(d){var js=d.createElement('script');"
    "js.src=\"//connect.facebook.net/en_US/all.js#xfbml=1\";}(document));</script>\r\n"
    "<p>b</p><iframe src=\"//www.facebook.com/plugins/like.php?href=x\" scrolling=\"no\">"
    "</iframe>\r\n</body></html>\r\n";

// Bytes no filter may disturb: CR LF, a NUL, a lone continuation byte, Latin-1.
const std::string plain_page = std::string("<html><body>\r\n<p>caf\xE9 \x80 nothing social</p>") +
                               '\0' + "tail\n</body></html>";

// A browser user agent the standard settings filter for; the firefox one below is exempted by
// user_agent_whitelist_for_filtering.
const std::string internet_explorer =
    "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko";
const std::string firefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

// The expected output, made by running the standard settings' chain in this process, so each test
// compares the program with the proxy's own chain.
std::string standard_chain(const std::string& page) {
  log_capture quiet;  // the chain's compile messages
  return apply_filters(standard_settings(), page);
}

TEST_F(workbench_test, prints_what_the_proxy_chain_gives_from_a_file_and_from_standard_input) {
  const std::string page = file("page.html", widget_page);
  const std::string expected = standard_chain(widget_page);
  ASSERT_NE(expected, widget_page);
  struct way {
    std::vector<std::string> arguments;
    std::string input;
  };
  // A file argument, no argument and "-" all read the page; the last two read standard input. With
  // no config.xml in the working folder, each run reports the standard settings.
  for (const way& w : {way{{page}, ""}, way{{}, widget_page}, way{{"-"}, widget_page}}) {
    const workbench_result result = run(w.arguments, w.input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, expected);
    EXPECT_NE(result.err.find("using the standard settings"), std::string::npos) << result.err;
  }
}

// Status 1 means the page went out unchanged; the output must keep the NUL and the non-UTF-8 bytes
// of plain_page.
TEST_F(workbench_test, page_without_widgets_comes_out_byte_for_byte_with_status_1) {
  ASSERT_EQ(standard_chain(plain_page), plain_page);
  const workbench_result result = run({file("plain.html", plain_page)});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, plain_page);
}

// Pages come out one after another in argument order, and one changed page is enough for status 0.
TEST_F(workbench_test, several_pages_change_status_when_any_of_them_changed) {
  const workbench_result result =
      run({file("plain.html", plain_page), file("page.html", widget_page)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, plain_page + standard_chain(widget_page));
}

TEST_F(workbench_test, uses_config_xml_of_the_working_folder_and_the_file_named) {
  settings values;
  values.use_fetching = true;
  values.filters = {regex_filter("social", "[gone]")};
  // Named work/config.xml, the file lands in the working folder, where the run picks it up without
  // --config; the second run shows that --config takes precedence.
  config_file(values, "work/config.xml");
  const std::string page = file("p.html", "<p>social</p>");

  workbench_result result = run({page});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "<p>[gone]</p>");
  EXPECT_NE(result.err.find("settings from config.xml"), std::string::npos) << result.err;

  values.filters = {regex_filter("social", "[other]")};
  result = run({"--config", config_file(values, "other.xml"), page});
  EXPECT_EQ(result.out, "<p>[other]</p>");
}

// calmpage=off in the address refuses filtering even for the IE user agent, and with --url alone
// and no user agent the page is still refused; an address without it is filtered.
TEST_F(workbench_test, decides_for_a_browser_and_an_address_as_the_proxy_does) {
  const std::string page = file("page.html", widget_page);
  struct decision {
    std::vector<std::string> arguments;
    bool filtered;
    std::string reason;
  };
  const std::vector<decision> decisions = {
      {{"--user-agent", internet_explorer}, true, ""},
      {{"--user-agent", firefox}, false, "user_agent_whitelist_for_filtering"},
      {{"--user-agent", internet_explorer, "--url", "http://example.test/a?calmpage=off"},
       false,
       "calmpage=off"},
      {{"--url", "http://example.test/a?calmpage=off"}, false, "calmpage=off"},
      {{"--url=http://example.test/a?x=1"}, true, ""},
  };
  for (const decision& d : decisions) {
    std::vector<std::string> arguments = d.arguments;
    arguments.push_back(page);
    const workbench_result result = run(arguments);
    SCOPED_TRACE(::testing::PrintToString(d.arguments));
    // Filtered means exit 0 with the chain's output; refused means exit 1 with the page as given
    // and, on standard error, "would not filter" and the reason's setting.
    EXPECT_EQ(result.status, d.filtered ? 0 : 1) << result.err;
    EXPECT_EQ(result.out, d.filtered ? standard_chain(widget_page) : widget_page);
    if (!d.filtered) {
      EXPECT_NE(result.err.find("would not filter"), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(d.reason), std::string::npos) << result.err;
    }
  }
}

TEST_F(workbench_test, refused_url_and_filtering_off_leave_the_page_alone) {
  settings values = standard_settings();
  values.url_blacklist = {"blocked\\.test"};
  const std::string config = config_file(values);
  const std::string page = file("page.html", widget_page);
  // The blacklist pattern matches the address, so the page is refused and the setting is named.
  workbench_result result = run({"--config", config, "--url", "http://blocked.test/", page});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("url_blacklist"), std::string::npos) << result.err;

  values.use_fetching = false;
  const std::string off = config_file(values, "off.xml");
  // With use_fetching off, a named browser gets the page untouched.
  result = run({"--config", off, "--user-agent", internet_explorer, page});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, widget_page);
  EXPECT_NE(result.err.find("use_fetching is off"), std::string::npos) << result.err;
  // Without a browser the chain runs regardless, with a note.
  result = run({"--config", off, page});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("use_fetching is off"), std::string::npos) << result.err;
}

TEST_F(workbench_test, errors_end_with_status_2) {
  const std::string page = file("page.html", widget_page);
  struct failure {
    std::vector<std::string> arguments;
    std::string message;
  };
  // An unreadable page, a missing --config file, a bad option and --check with a page all end with
  // status 2 and a message naming the fault.
  const std::vector<failure> failures = {
      {{dir.file("missing.html")}, "missing.html: cannot read"},
      {{"--config", dir.file("missing.xml"), page}, "missing.xml: no such file"},
      {{"--config"}, "--config needs a value"},
      {{"--frobnicate", page}, "unknown option --frobnicate"},
      {{"--check", page}, "--check takes no page"},
  };
  for (const failure& f : failures) {
    const workbench_result result = run(f.arguments);
    SCOPED_TRACE(::testing::PrintToString(f.arguments));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find(f.message), std::string::npos) << result.err;
  }
  // None of these runs writes into the working folder.
  EXPECT_TRUE(written_files().empty());
}

TEST_F(workbench_test, damaged_settings_are_an_error_and_stay_as_they_are) {
  const std::string damaged = "<?xml version=\"1.0\"?>\n<boost_serialization><broken";
  for (const bool in_working_folder : {true, false}) {
    const std::string config =
        in_working_folder ? dir.file("work/config.xml") : dir.file("damaged.xml");
    write_file(config, damaged);
    std::vector<std::string> arguments = {file("page.html", widget_page)};
    // The first pass puts the damaged file where it is found without options; the second names it
    // with --config.
    if (!in_working_folder) arguments = {"--config", config, arguments[0]};
    const workbench_result result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("does not load as calmpage settings"), std::string::npos)
        << result.err;
    // The damaged file is left as it was, never replaced by a fresh one.
    EXPECT_EQ(read_file(config), damaged);
  }
  // The one file in the working folder is the damaged config.xml the test wrote itself.
  EXPECT_EQ(written_files(), std::set<std::string>{"config.xml"});
}

TEST_F(workbench_test, a_failing_filter_is_an_error_and_the_page_goes_out_as_received) {
  settings values;
  values.use_fetching = true;
  values.filters = {regex_filter("social", "[gone]"), regex_filter("(unclosed", "x")};
  const workbench_result result =
      run({"--config", config_file(values), file("p.html", "<p>social</p>")});
  EXPECT_EQ(result.status, 2);
  // The second filter fails, so the first filter's change is dropped and the page goes out as
  // received.
  EXPECT_EQ(result.out, "<p>social</p>");
  EXPECT_NE(result.err.find("the filter chain failed"), std::string::npos) << result.err;
}

TEST_F(workbench_test, help_prints_the_usage) {
  const workbench_result result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  // rfind from position 0 matches only at the start, so this checks that the output begins with
  // the usage line.
  EXPECT_EQ(result.out.rfind("Usage: calmpage-filter", 0), 0u) << result.out;
}

}  // namespace
