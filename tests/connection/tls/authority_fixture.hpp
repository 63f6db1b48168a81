#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "connection/tls/certificate_authority.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

/// A fresh calmpage authority, made in a folder of the test's own.
class authority_fixture : public ::testing::Test {
 protected:
  log_capture log;
  temp_dir dir;
  std::shared_ptr<const tls::certificate_authority> authority =
      tls::load_or_create_certificate_authority(dir.path()).authority;
};
