#include <gtest/gtest.h>

#include "config/parent_proxy.hpp"

namespace {

TEST(parent_proxy, reads_the_forms_a_network_hands_out) {
  struct row {
    const char* text;
    const char* host;
    const char* port;
    const char* authorization;
  };
  const row rows[] = {
      {"http://proxy.example:3128", "proxy.example", "3128", ""},
      {"http://proxy.example:3128/", "proxy.example", "3128", ""},
      {"http://10.0.0.1:8080", "10.0.0.1", "8080", ""},
      {"http://[2001:db8::1]:8080", "[2001:db8::1]", "8080", ""},
      // The example of RFC 7617.
      {"http://Aladdin:open%20sesame@proxy.example:3128", "proxy.example", "3128",
       "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      // '@' and ':' inside a password are written percent-encoded; the last '@' ends it.
      {"http://u:p%40ss%3Aw@proxy.example:3128", "proxy.example", "3128", "Basic dTpwQHNzOnc="},
      {"http://u:@proxy.example:3128", "proxy.example", "3128", "Basic dTo="},
  };
  for (const auto& r : rows) {
    std::string why;
    const auto parent = upstream::parse_parent_proxy(r.text, why);
    ASSERT_TRUE(parent) << r.text << ": " << why;
    EXPECT_EQ(parent->host, r.host) << r.text;
    EXPECT_EQ(parent->port, r.port) << r.text;
    EXPECT_EQ(parent->authorization, r.authorization) << r.text;
  }
}

TEST(parent_proxy, refuses_anything_else_with_a_reason) {
  for (const char* text :
       {"", "proxy.example:3128", "https://proxy.example:3128", "http://proxy.example",
        "http://proxy.example:0", "http://proxy.example:99999", "http://:3128",
        "http://2001:db8::1:8080", "http://[proxy.example]:3128", "http://@proxy.example:3128",
        "http://u%zz:p@proxy.example:3128", "http://u:p%4@proxy.example:3128",
        "http://proxy.example:3128/path", "http://pro xy:3128"}) {
    std::string why;
    EXPECT_FALSE(upstream::parse_parent_proxy(text, why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(parent_proxy, tunnel_request_carries_credentials_and_logs_never_do) {
  std::string why;
  const auto parent = upstream::parse_parent_proxy("http://Aladdin:open%20sesame@[::1]:3128", why);
  ASSERT_TRUE(parent) << why;
  EXPECT_EQ(upstream::tunnel_request("example.com:443", *parent),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
            "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  EXPECT_EQ(parent->authority(), "[::1]:3128");

  EXPECT_EQ(parent->shown(), "http://Aladdin:********@[::1]:3128");

  const auto anonymous = upstream::parse_parent_proxy("http://10.0.0.1:8080", why);
  ASSERT_TRUE(anonymous) << why;
  EXPECT_EQ(upstream::tunnel_request("[2001:db8::1]:443", *anonymous),
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n\r\n");
  EXPECT_EQ(anonymous->shown(), "http://10.0.0.1:8080");
}

// The settings page writes the setting from its fields; reading it back gives them again.
TEST(parent_proxy, setting_written_from_fields_reads_back_the_same) {
  for (const char* password : {"open sesame", "p@ss:w%rd/?#", ""}) {
    const std::string text =
        upstream::parent_proxy_setting("http://proxy.example:3128", "us er@x", password);
    std::string why;
    const auto parent = upstream::parse_parent_proxy(text, why);
    ASSERT_TRUE(parent) << text << ": " << why;
    EXPECT_EQ(parent->user, "us er@x");
    EXPECT_EQ(parent->password, password);
    EXPECT_EQ(parent->authority(), "proxy.example:3128");
  }
  EXPECT_EQ(upstream::parent_proxy_setting("http://proxy.example:3128", "", "ignored"),
            "http://proxy.example:3128");
}

// What a page shows of the setting never holds the password, even of a setting that
// cannot be used.
TEST(parent_proxy, shown_setting_hides_the_password) {
  EXPECT_EQ(upstream::shown_parent_proxy_setting("http://u:hunter2@proxy.example:3128"),
            "http://u:********@proxy.example:3128");
  EXPECT_EQ(upstream::shown_parent_proxy_setting(""), "");
  const std::string unusable = upstream::shown_parent_proxy_setting("http://u:hunter2@proxy.example");
  EXPECT_EQ(unusable.find("hunter2"), std::string::npos) << unusable;
  EXPECT_EQ(unusable.rfind("(not usable: ", 0), 0u) << unusable;
}

}  // namespace
