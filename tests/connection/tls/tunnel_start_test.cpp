/*
 * Tests how the first bytes of a tunnel are sorted into a TLS handshake, other data, or too few
 * bytes to decide. It also tests the 502 response sent when a tunnel fails. The classification
 * cases are parameterized by name. The response test splits head from body at the blank line, then
 * checks the status, the headers, a body length that matches Content-Length, and HTML escaping of
 * both host and reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "connection/tls/bad_gateway_page.hpp"
#include "connection/tls/client_hello_sniff.hpp"

namespace {

using tls::tunnel_start;

struct start_case {
  const char* name;
  std::string bytes;
  tunnel_start expected;
};

void PrintTo(const start_case& c, std::ostream* os) { *os << c.name; }

class tunnel_start_test : public ::testing::TestWithParam<start_case> {};

TEST_P(tunnel_start_test, tells_a_tls_handshake_from_other_bytes) {
  // Per the cases, a handshake record type alone needs one more byte before a decision. Two bytes
  // suffice when the second one fits, while anything else, including an alert record or a NUL, is
  // not TLS.
  EXPECT_EQ(tls::classify_tunnel_start(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, tunnel_start_test,
    ::testing::Values(
        start_case{"nothing_yet", "", tunnel_start::need_more_bytes},
        start_case{"only_the_record_type", "\x16", tunnel_start::need_more_bytes},
        start_case{"client_hello_tls10_record", std::string("\x16\x03\x01\x02\x00\x01", 6),
                   tunnel_start::tls_handshake},
        start_case{"client_hello_tls12_record", std::string("\x16\x03\x03\x00\x05", 5),
                   tunnel_start::tls_handshake},
        start_case{"two_bytes_suffice", "\x16\x03", tunnel_start::tls_handshake},
        start_case{"plain_http", "GET / HTTP/1.1\r\n", tunnel_start::not_tls},
        start_case{"ssh_banner", "SSH-2.0-x\r\n", tunnel_start::not_tls},
        start_case{"handshake_type_other_version", "\x16\x02\x00", tunnel_start::not_tls},
        start_case{"tls_alert_record", "\x15\x03\x03", tunnel_start::not_tls},
        start_case{"nul_byte", std::string("\x00\x03", 2), tunnel_start::not_tls}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(bad_gateway_response, names_host_and_reason_escaped_with_a_matching_length) {
  const std::string response =
      tls::bad_gateway_response("<b>evil.test", "certificate for a wrong host (\"x\" & 'y')");
  const std::size_t head_end = response.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  const std::string head = response.substr(0, head_end + 4);
  const std::string body = response.substr(head_end + 4);

  EXPECT_EQ(head.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u);
  EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  // Content-Length must equal the body's byte count, so the escaped text is what gets counted.
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_NE(body.find("&lt;b&gt;evil.test"), std::string::npos) << body;
  EXPECT_NE(body.find("certificate for a wrong host (&quot;x&quot; &amp; &apos;y&apos;)"),
            std::string::npos)
      << body;
  // No raw markup from the host survives into the page.
  EXPECT_EQ(body.find("<b>"), std::string::npos);
}

}  // namespace
