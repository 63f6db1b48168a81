#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cache/cache_test_heads.hpp"

using cache_test::head;

namespace {

// ---- cache_key ----

struct key_case {
  const char* target;
  const char* key;
};

class cache_key_test : public ::testing::TestWithParam<key_case> {};

TEST_P(cache_key_test, builds_key_from_scheme_host_port_and_path) {
  const auto request = head(std::string("GET ") + GetParam().target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(request.cache_key("http"), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    targets, cache_key_test,
    ::testing::Values(key_case{"http://h.test/a", "http://h.test/a"},
                      key_case{"http://h.test:80/a", "http://h.test/a"},  // port 80 is implicit
                      key_case{"http://H.Test/a", "http://h.test/a"},     // host case folds
                      key_case{"http://h.test:8080/a", "http://h.test:8080/a"},
                      key_case{"http://h.test:080/a", "http://h.test:080/a"},  // only "80" exactly
                      key_case{"http://h.test/A?Q=X", "http://h.test/A?Q=X"},  // path keeps case
                      key_case{"http://h.test", "http://h.test/"}));

TEST(cache_key_test, scheme_is_lower_cased_with_the_host) {
  EXPECT_EQ(head("GET http://h.test/p HTTP/1.1\r\n\r\n").cache_key("HTTP"), "http://h.test/p");
}

// ---- matches ----

const std::string stored_text =
    "GET http://h.test/p HTTP/1.1\r\n"
    "Host: h.test\r\n"
    "User-Agent: abcdefghijkl\r\n"
    "Accept: text/html\r\n"
    "Referer: http://r.test/\r\n"
    "Cookie: id=1\r\n"
    "\r\n";

struct match_case {
  const char* name;
  std::string request;
  bool matches;
};

std::string with_line(const std::string& name, const std::string& replacement) {
  // Replaces the stored head's line for `name` (or drops it when replacement is empty).
  std::string text = stored_text;
  const auto at = text.find("\r\n" + name + ":");
  const auto end = text.find("\r\n", at + 2);
  text.replace(at + 2, end - at, replacement.empty() ? "" : replacement + "\r\n");
  return text;
}

class matches_test : public ::testing::TestWithParam<match_case> {};

TEST_P(matches_test, compares_with_stored_head) {
  const auto stored = head(stored_text);
  const auto request = head(GetParam().request);
  EXPECT_EQ(request.matches(stored), GetParam().matches);
}

INSTANTIATE_TEST_SUITE_P(
    heads, matches_test,
    ::testing::Values(
        match_case{"same_head", stored_text, true},
        // 12-byte User-Agent: 12/4 = 3 edits allowed.
        match_case{"agent_3_substitutions_12_bytes", with_line("User-Agent", "User-Agent: abcdefghiXYZ"),
                   true},
        match_case{"agent_3_deletions_12_bytes_shorter_new_value",
                   with_line("User-Agent", "User-Agent: abcdefghi"), false},  // 9/4 = 2
        match_case{"agent_4_substitutions_12_bytes", with_line("User-Agent", "User-Agent: abcdefghWXYZ"),
                   false},
        match_case{"agent_missing", with_line("User-Agent", ""), false},
        match_case{"referer_differs", with_line("Referer", "Referer: http://other.test/"), true},
        match_case{"accept_differs", with_line("Accept", "Accept: */*"), true},
        match_case{"accept_missing", with_line("Accept", ""), true},
        match_case{"extra_header", with_line("Cookie", "Cookie: id=1\r\nX-Extra: 1"), true},
        match_case{"cookie_differs", with_line("Cookie", "Cookie: id=2"), false},
        match_case{"cookie_missing", with_line("Cookie", ""), false},
        match_case{"header_name_case_differs", with_line("Cookie", "cookie: id=1"), true},
        match_case{"explicit_port_80", "GET http://h.test:80/p HTTP/1.1\r\nHost: h.test\r\n"
                                       "User-Agent: abcdefghijkl\r\nCookie: id=1\r\n\r\n",
                   false},
        match_case{"host_case_differs", "GET http://H.test/p HTTP/1.1\r\nHost: h.test\r\n"
                                        "User-Agent: abcdefghijkl\r\nCookie: id=1\r\n\r\n",
                   false},
        match_case{"version_differs", "GET http://h.test/p HTTP/1.0\r\nHost: h.test\r\n"
                                      "User-Agent: abcdefghijkl\r\nCookie: id=1\r\n\r\n",
                   false}),
    [](const ::testing::TestParamInfo<match_case>& info) { return std::string(info.param.name); });

TEST(matches_edit_distance_test, allows_a_quarter_of_the_new_agent_length) {
  const struct {
    const char* stored;
    const char* current;
    bool matches;
  } cases[] = {
      {"abcdefghijkl", "abcdefghiXYZ", true},     // 3 substitutions, 12 bytes
      {"abcdefghijk", "abcdefghXYZ", false},      // 3 substitutions, 11 bytes
      {"abcdefghi", "abcdefghiXYZ", true},        // 3 insertions, 12 bytes
      {"abcdefghijklmno", "abcdefghijkl", true},  // 3 deletions, 12 bytes
      {"Xbcdefghijkl", "abcdefghijkY", true},     // edits at both ends
      {"kitten-sitting", "sitting-kitten", false},
  };
  for (const auto& c : cases) {
    const auto stored =
        head(std::string("GET http://h.test/ HTTP/1.1\r\nUser-Agent: ") + c.stored + "\r\n\r\n");
    const auto request =
        head(std::string("GET http://h.test/ HTTP/1.1\r\nUser-Agent: ") + c.current + "\r\n\r\n");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(request.matches(stored), c.matches) << c.stored << " vs " << c.current;
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(matches_edit_distance_test, very_long_agents_must_be_equal) {
  const std::string long_agent(100000, 'a');
  std::string nearly = long_agent;
  nearly[50000] = 'b';
  const auto stored = head("GET http://h.test/ HTTP/1.1\r\nUser-Agent: " + long_agent + "\r\n\r\n");
  const auto same = head("GET http://h.test/ HTTP/1.1\r\nUser-Agent: " + long_agent + "\r\n\r\n");
  const auto one_edit = head("GET http://h.test/ HTTP/1.1\r\nUser-Agent: " + nearly + "\r\n\r\n");
  EXPECT_TRUE(same.matches(stored));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(one_edit.matches(stored));  // returns at once instead of 10^10 steps
  ::testing::internal::GetCapturedStdout();
}

TEST(matches_repeated_header_test, compares_every_line_of_a_name) {
  const std::string two_cookies = "GET http://h.test/ HTTP/1.1\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n";
  const auto stored = head(two_cookies);
  EXPECT_TRUE(head(two_cookies).matches(stored));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(head("GET http://h.test/ HTTP/1.1\r\nCookie: a=1\r\nCookie: b=3\r\n\r\n").matches(stored));
  EXPECT_FALSE(head("GET http://h.test/ HTTP/1.1\r\nCookie: a=1\r\n\r\n").matches(stored));
  ::testing::internal::GetCapturedStdout();
}

TEST(matches_diagnostic_test, writes_name_and_both_values_to_standard_output) {
  const auto stored = head(stored_text);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(head(with_line("Cookie", "Cookie: id=2")).matches(stored));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Cookie : id=2 != id=1\n");

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(head(with_line("User-Agent", "User-Agent: zzz")).matches(stored));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "User-Agent : zzz != abcdefghijkl\n");

  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(head(stored_text).matches(stored));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// ---- max_age ----

struct age_case {
  const char* headers;
  std::optional<long> max_age;
};

class max_age_test : public ::testing::TestWithParam<age_case> {};

TEST_P(max_age_test, reads_cache_control_and_pragma) {
  const auto request =
      head(std::string("GET http://h.test/ HTTP/1.1\r\n") + GetParam().headers + "\r\n");
  EXPECT_EQ(request.max_age(), GetParam().max_age) << GetParam().headers;
}

INSTANTIATE_TEST_SUITE_P(
    headers, max_age_test,
    ::testing::Values(age_case{"", std::nullopt},
                      age_case{"Cache-Control: max-age=60\r\n", 60},
                      age_case{"Cache-Control: public, max-age = 30\r\n", 30},
                      age_case{"Cache-Control: max-age=-5\r\n", -5},
                      age_case{"Cache-Control: max-age=abc\r\n", 0},
                      age_case{"Cache-Control: max-age\r\n", std::nullopt},
                      age_case{"Cache-Control: MAX-AGE=60\r\n", std::nullopt},  // case-sensitive
                      age_case{"Cache-Control: no-cache\r\n", 0},
                      age_case{"Cache-Control: No-Cache\r\n", 0},
                      age_case{"Cache-Control: max-age=5, no-cache\r\n", 5},
                      age_case{"Pragma: no-cache\r\n", 0},
                      age_case{"Cache-Control: private\r\nPragma: NO-CACHE\r\n", 0},
                      age_case{"Cache-Control: private\r\n", std::nullopt}));

TEST(is_get_test, only_exact_get) {
  for (const char* method : {"GET", "get", "HEAD", "POST", "PUT"}) {
    const auto request = head(std::string(method) + " http://h.test/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(request.is_get(), std::string(method) == "GET") << method;
  }
}

}  // namespace
