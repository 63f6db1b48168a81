#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "connection/tls/openssl_handles.hpp"

/// A certificate with its key, as test authorities and test origins use them.
struct test_identity {
  tls::x509_ptr certificate;
  tls::evp_pkey_ptr key;

  std::string certificate_pem() const;
  std::string key_pem() const;
};

/// What a test certificate says. Offsets are from now.
struct test_certificate_fields {
  test_certificate_fields(std::string name = "calmpage test", std::vector<std::string> dns = {},
                        std::vector<std::string> ips = {})
      : common_name(std::move(name)), dns_names(std::move(dns)), ip_addresses(std::move(ips)) {}

  std::string common_name;
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  std::chrono::seconds not_before = std::chrono::hours(-1);
  std::chrono::seconds not_after = std::chrono::hours(24);
};

/// A certificate authority of the test's own (CA:TRUE, keyCertSign), with the given
/// common name and validity.
test_identity make_test_authority(const test_certificate_fields& fields);

/// A server certificate (serverAuth) signed by `issuer`, or self-signed when null.
test_identity make_test_certificate(const test_certificate_fields& fields,
                                    const test_identity* issuer);
