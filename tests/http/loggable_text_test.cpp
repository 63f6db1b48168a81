/*
 * Checks http_log::loggable_url, which shortens URLs for logging. For https in any case, the query
 * and fragment are cut while the scheme, host, port and path are kept. http URLs and the empty
 * string come back unchanged.
 */
#include "http/loggable_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LoggableUrl, HttpsUrlsLoseTheirQueryAndFragment) {
  const struct {
    std::string url, logged;
  } cases[] = {
      {"https://bank.example/account?session=s3cret", "https://bank.example/account"},
      {"HTTPS://bank.example:8443/a/b?x=1#top", "HTTPS://bank.example:8443/a/b"},
      {"https://bank.example/#token=s3cret", "https://bank.example/"},
      {"https://bank.example/plain", "https://bank.example/plain"},
      // Plain HTTP travels readable anyway; its log lines stay as they were.
      {"http://example.test/search?q=kept", "http://example.test/search?q=kept"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http_log::loggable_url(c.url), c.logged) << c.url;
}

}  // namespace
