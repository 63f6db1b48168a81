// The settings page's parts that need no session: reading its forms, telling its own
// requests from other sites', and the browser families its switch selects.
#include <gtest/gtest.h>

#include "config/compiled_settings.hpp"
#include "connection/settings_change.hpp"
#include "connection/settings_page/browser_family.hpp"
#include "connection/settings_page/change_guard.hpp"
#include "connection/settings_page/form_fields.hpp"

namespace {

using namespace settings_page;

// parse_form decodes '+' to a space and %XX to a byte, and keeps fields in order. It skips empty
// pairs between "&&" and gives an empty value to a name with no '='. A truncated or non-hex
// escape, in a name or a value, fails the whole parse.
TEST(settings_form, fields_are_decoded_in_order) {
  const struct {
    std::string body;
    form_fields fields;
  } forms[] = {
      {"", {}},
      {"do=exempt_add&entry=mybank%5C.example%3A443",
       {{"do", "exempt_add"}, {"entry", "mybank\\.example:443"}}},
      {"a=x+y%2B%26z&&b&c=", {{"a", "x y+&z"}, {"b", ""}, {"c", ""}}},
      {"%41%62=%e2%82%ac", {{"Ab", "\xe2\x82\xac"}}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.body);
    const auto parsed = parse_form(f.body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, f.fields);
  }
  for (const char* bad : {"a=%", "a=%4", "a=%zz", "%g1=b"}) {
    EXPECT_FALSE(parse_form(bad)) << bad;
  }
  // For a repeated name, field returns the first value. For a missing name it returns an empty
  // string.
  EXPECT_EQ(field({{"do", "first"}, {"do", "second"}}, "do"), "first");
  EXPECT_EQ(field({}, "do"), "");
}

// The token is 64 lowercase hex characters and differs between calls. A request is allowed when
// change_refusal returns a false value.
TEST(settings_change_guard, only_the_page_itself_with_the_secret_may_change) {
  const std::string token = new_token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(new_token(), token);

  const std::string page = "http://calmpage.invalid";
  const struct {
    std::string origin, referer, sent;
    bool allowed;
  } requests[] = {
      {page, "", token, true},
      {"", page + "/settings", token, true},
      {page, "http://evil.example/", token, true},  // Origin decides when sent
      {"http://evil.example", page + "/settings", token, false},
      {"null", "", token, false},
      {page + ":8080", "", token, false},
      {"http://calmpage.invalid.evil.example", "", token, false},
      {"", "http://calmpage.invalid.evil.example/", token, false},
      {"", page, token, false},
      {"", "", token, false},
      {page, "", "", false},
      {page, "", token.substr(1), false},
      {page, "", std::string(64, '0'), false},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.origin + " | " + r.referer + " | " + r.sent);
    EXPECT_EQ(!change_refusal(r.origin, r.referer, r.sent, token), r.allowed);
  }
  // A proxy that takes no changes refuses even an empty secret.
  EXPECT_TRUE(change_refusal(page, "", "", ""));
}

// For each recognised user agent, the pattern of its family is compiled into the filtering
// whitelist. That pattern must match the user agents of the same kind and no others. curl has no
// family.
TEST(browser_families, each_pattern_selects_its_own_family_only) {
  const struct {
    const char* user_agent;
    std::optional<browser_kind> kind;
  } browsers[] = {
      {"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0",
       browser_kind::firefox},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Safari/537.36",
       browser_kind::chromium},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "HeadlessChrome/120.0.6099.224 Safari/537.36",
       browser_kind::chromium},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/126.0.0.0 Safari/537.36 Edg/126.0.0.0",
       browser_kind::chromium},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.5 Safari/605.1.15",
       browser_kind::safari},
      {"Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko",
       browser_kind::internet_explorer},
      {"curl/8.5.0", std::nullopt},
  };
  for (const auto& b : browsers) {
    SCOPED_TRACE(b.user_agent);
    const auto family = family_of(b.user_agent);
    ASSERT_EQ(family.has_value(), b.kind.has_value());
    if (!family) continue;
    EXPECT_EQ(family->kind, *b.kind);
    settings values;
    values.user_agent_whitelist_for_filtering = {family->pattern};
    const compiled_settings compiled(values);
    ASSERT_EQ(compiled.first_compile_error(), nullptr);
    for (const auto& other : browsers) {
      EXPECT_EQ(compiled.is_user_agent_whitelisted(other.user_agent), other.kind == b.kind)
          << other.user_agent;
    }
  }
}

}  // namespace
