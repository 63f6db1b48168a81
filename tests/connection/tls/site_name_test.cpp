/*
 * Checks that hosts parse into one site-name spelling: lowercased, with one trailing dot dropped
 * and IPv6 unbracketed and lowercased. It also checks that names DNS would reject are refused,
 * along with numeric forms that are not plain dotted IPv4.
 */
#include "connection/tls/site_name.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(site_name, names_hosts_as_certificates_do) {
  const struct {
    std::string host;
    std::string text;
    bool is_ip_address;
  } cases[] = {
      {"WWW.Example.TEST", "www.example.test", false},
      {"www.example.test.", "www.example.test", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"[2001:DB8::1]", "2001:db8::1", true},
      {"::1", "::1", true},
  };
  for (const auto& c : cases) {
    const tls::site_name site = tls::parse_site_name(c.host);
    EXPECT_EQ(site.text, c.text) << c.host;
    EXPECT_EQ(site.is_ip_address, c.is_ip_address) << c.host;
  }
}

TEST(site_name, refuses_what_dns_would_not_take) {
  // Refused: empty labels, hyphens at label edges, underscores, a 64-character label, short or hex
  // IPv4 forms, five dotted numbers, and two trailing dots.
  for (const std::string& host :
       {std::string("a..example"), std::string("-a.example"), std::string("a-.example"),
        std::string("_dmarc.example"), std::string(64, 'a') + ".example", std::string("127.1"),
        std::string("0x7f.1"), std::string("1.2.3.4.5"), std::string("example..")}) {
    EXPECT_THROW(tls::parse_site_name(host), std::invalid_argument) << host;
  }
}

// Exemption patterns meet one spelling of each target, whatever way the browser wrote it.
TEST(site_name, tunnel_targets_are_written_one_way) {
  const struct {
    std::string host, port, normalized;
  } cases[] = {
      {"Bank.Example", "443", "bank.example:443"},
      {"bank.example.", "443", "bank.example:443"},
      {"BANK.EXAMPLE.", "0443", "bank.example:443"},
      {"bank.example", "", "bank.example:443"},
      {"127.0.0.1", "8443", "127.0.0.1:8443"},
      {"[2001:DB8::1]", "443", "[2001:db8::1]:443"},
      {"::1", "443", "[::1]:443"},
  };
  // An empty port becomes 443, leading zeros are dropped, and IPv6 hosts are bracketed again; for
  // example, ::1 with 443 gives [::1]:443.
  for (const auto& c : cases) {
    EXPECT_EQ(tls::normalized_tunnel_target(c.host, c.port), c.normalized) << c.host << " " << c.port;
  }
}

}  // namespace
