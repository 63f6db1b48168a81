/*
 * Checks how HTTPS filtering is set up from settings. When it is off, nothing is returned, no file
 * is written and nothing is logged. When it is on, with a readable trusted-authorities file, the
 * authority, sites and upstream members are all set and the authority's certificate file appears.
 * A trusted-authorities file that cannot be used turns filtering off with exactly one error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/settings.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"

namespace {

class https_filtering_setup_test : public ::testing::Test {
 protected:
  log_capture log;
  temp_dir dir;
  settings values;
  // Built from dir, which is declared above it, so member order matters; this is the path where
  // setup writes the authority's certificate.
  std::string certificate_file = dir.file(tls::ca_certificate_file_name);
};

TEST_F(https_filtering_setup_test, off_makes_nothing_and_creates_no_files) {
  EXPECT_EQ(tls::prepare_https_filtering(values, dir.path()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(certificate_file));
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(https_filtering_setup_test, on_makes_authority_and_both_contexts) {
  values.https_filtering = true;
  const test_identity extra = make_test_authority({"corporate authority"});
  values.upstream_trusted_cas = dir.file("corporate.pem");
  write_file(values.upstream_trusted_cas, extra.certificate_pem());

  const auto tools = tls::prepare_https_filtering(values, dir.path());
  ASSERT_NE(tools, nullptr);
  EXPECT_TRUE(tools->authority && tools->sites && tools->upstream);
  EXPECT_TRUE(std::filesystem::exists(certificate_file));
  EXPECT_TRUE(log.at_level(quarn::error).empty());
}

TEST_F(https_filtering_setup_test, unusable_trusted_authorities_turn_filtering_off) {
  values.https_filtering = true;
  // A path that does not exist makes the trusted authorities unusable.
  values.upstream_trusted_cas = dir.file("absent.pem");
  EXPECT_EQ(tls::prepare_https_filtering(values, dir.path()), nullptr);
  const auto errors = log.at_level(quarn::error);
  ASSERT_EQ(errors.size(), 1u);
  // The error must quote the setting name with its path in parentheses, so the user can find the
  // file.
  EXPECT_NE(errors[0].find("upstream_trusted_cas (" + values.upstream_trusted_cas + ")"),
            std::string::npos)
      << errors[0];
  EXPECT_TRUE(errors[0].ends_with(". HTTPS filtering off.")) << errors[0];
}

}  // namespace
