/*
 * Tests the leaf certificates the maker produces for tunnel hosts from the fixture's authority.
 * The verify helper checks a leaf as a TLS server certificate chained to that authority, for
 * either a DNS name or an IP address. Parameterized cases require each leaf to pass for its own
 * host and fail for a sibling name. Each must also carry exactly one subjectAltName of the
 * matching kind, not be a CA, allow only server use, and point its authority key id at the
 * authority's subject key id. Further tests cover serials, the shared EC key, the validity period,
 * and hosts that are refused.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "connection/tls/leaf_certificates.hpp"
#include "authority_fixture.hpp"

namespace {

class leaf_certificates_test : public authority_fixture {
 protected:
  // Built on the fixture's authority, so every leaf it makes is checked against that authority in
  // verify.
  tls::leaf_certificate_maker maker{authority};

  /// The verification result of `leaf` for `name`, as a browser trusting the
  /// authority would check it.
  long verify(X509* leaf, const std::string& name, bool is_ip_address) const {
    // The store holds only the authority as a trust anchor and no intermediates are passed, so a
    // leaf passes only by chaining directly to it.
    tls::x509_store_ptr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), authority->certificate());
    tls::x509_store_ctx_ptr context(X509_STORE_CTX_new());
    X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
    X509_VERIFY_PARAM* checks = X509_STORE_CTX_get0_param(context.get());
    // With the server purpose set, a leaf lacking server-auth usage fails, not only one made for
    // another name.
    X509_VERIFY_PARAM_set_purpose(checks, X509_PURPOSE_SSL_SERVER);
    // IP addresses and DNS names go through different checks, which report different mismatch
    // errors.
    if (is_ip_address) {
      X509_VERIFY_PARAM_set1_ip_asc(checks, name.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(checks, name.c_str(), name.size());
    }
    // X509_verify_cert returns 1 on success; otherwise the store context's error gives the reason,
    // so tests can compare against specific X509_V_ERR codes.
    return X509_verify_cert(context.get()) == 1 ? X509_V_OK
                                                : X509_STORE_CTX_get_error(context.get());
  }
};

struct host_case {
  const char* name;
  std::string host;       ///< as the CONNECT target gives it
  std::string checked;    ///< what a browser checks the certificate against
  bool is_ip_address;
  std::string other;      ///< a name of the same kind the certificate must not pass for
};

// Lets gtest print a case by its name rather than dumping the struct's bytes.
void PrintTo(const host_case& c, std::ostream* os) { *os << c.name; }

class leaf_host_test : public leaf_certificates_test,
                       public ::testing::WithParamInterface<host_case> {};

TEST_P(leaf_host_test, names_the_host_and_verifies_against_the_authority) {
  const host_case& c = GetParam();
  const tls::x509_ptr leaf = maker.make(c.host);
  ASSERT_TRUE(leaf);

  EXPECT_EQ(verify(leaf.get(), c.checked, c.is_ip_address), X509_V_OK);
  EXPECT_EQ(verify(leaf.get(), c.other, c.is_ip_address),
            c.is_ip_address ? X509_V_ERR_IP_ADDRESS_MISMATCH : X509_V_ERR_HOSTNAME_MISMATCH);

  // Exactly one subjectAltName entry, of the right kind.
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(leaf.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(sk_GENERAL_NAME_num(names), 1);
  EXPECT_EQ(sk_GENERAL_NAME_value(names, 0)->type, c.is_ip_address ? GEN_IPADD : GEN_DNS);
  GENERAL_NAMES_free(names);

  // X509_check_ca returns 0 for a certificate that cannot act as an authority, so a leaf cannot be
  // used to sign others.
  EXPECT_EQ(X509_check_ca(leaf.get()), 0);
  EXPECT_TRUE(X509_get_extension_flags(leaf.get()) & EXFLAG_BCONS);  // CA:FALSE is written
  EXPECT_EQ(X509_get_extended_key_usage(leaf.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_NE(X509_get0_authority_key_id(leaf.get()), nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_authority_key_id(leaf.get()),
                                  X509_get0_subject_key_id(authority->certificate())),
            0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, leaf_host_test,
    ::testing::Values(
        host_case{"dns_name", "www.example.test", "www.example.test", false, "example.test"},
        host_case{"upper_case", "WWW.Example.TEST", "www.example.test", false, "mail.example.test"},
        host_case{"ipv4", "127.0.0.1", "127.0.0.1", true, "127.0.0.2"},
        host_case{"ipv6", "::1", "::1", true, "::2"},
        host_case{"ipv6_in_brackets", "[2001:db8::1]", "2001:db8::1", true, "2001:db8::2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(leaf_certificates_test, every_leaf_is_short_lived_has_its_own_serial_and_the_shared_key) {
  const tls::x509_ptr first = maker.make("a.example.test");
  const tls::x509_ptr again = maker.make("a.example.test");
  const tls::x509_ptr other = maker.make("b.example.test");

  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first.get()),
                             X509_get0_serialNumber(again.get())),
            0);
  // Every leaf carries the maker's single key, so hosts share one key pair while serials differ.
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(first.get()), maker.key()), 1);
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(other.get()), maker.key()), 1);
  EXPECT_EQ(EVP_PKEY_get_base_id(maker.key()), EVP_PKEY_EC);

  // notAfter, measured from now, must lie 6 to 8 days ahead, which allows a day of slack either
  // side of seven days.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(first.get())), 1);
  EXPECT_LE(days, 8);
  EXPECT_GE(days, 6);
  // notBefore is already in the past, so the leaf is usable at once.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(first.get())), 0);
}

TEST_F(leaf_certificates_test, refuses_hosts_that_could_name_something_else) {
  // Refused: the empty host, text that could smuggle in another subjectAltName entry, a wildcard,
  // a path or a space, a leading dot, and a non-ASCII label.
  for (const char* host : {"", "a.test,DNS:bank.test", "a.test, IP:10.0.0.1", "*.example.test",
                           "bank.test/x", "a b.test", ".example.test", "caf\xc3\xa9.test"}) {
    EXPECT_THROW(maker.make(host), std::invalid_argument) << host;
  }
  // The longest DNS name still gets a certificate; past a 64-character common name
  // the subject stays empty and subjectAltName alone names the host.
  const std::string label(63, 'a');
  // Three labels of 63 characters, the most one DNS label allows, plus 61 characters and three
  // dots give 3*63+61+3 = 253, the longest DNS name.
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'b');
  ASSERT_EQ(longest.size(), 253u);
  const tls::x509_ptr leaf = maker.make(longest);
  EXPECT_EQ(verify(leaf.get(), longest, false), X509_V_OK);
  // One more character, making 254, is refused.
  EXPECT_THROW(maker.make(longest + "b"), std::invalid_argument);
}

}  // namespace
