/*
 * Tests the upstream TLS context and connection preparation against real local origins reached
 * over loopback with Boost.Asio. connect_to and fetch_resumed each drive a connection on a private
 * io_context for up to five seconds. They report whether the handshake, or a whole request,
 * succeeded, and describe_upstream_handshake_failure turns failures into plain words. The fixture
 * writes a test authority to a file that serves as the trusted-authorities setting, and
 * parameterized cases check which origin certificates pass. Further tests cover unknown
 * authorities sent in the chain, trust coming through the setting, the ALPN and SNI offered,
 * session resumption per host, and unusable trust files.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "connection/tls/upstream_verification.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_origin.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The body is exactly two bytes, matching Content-Length, so fetch_resumed can stop reading once
// it sees the blank line followed by ok.
const std::string ok_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct connection_result {
  bool handshake_completed = false;
  std::string failure;  ///< the plain-words reason when it did not
};

/// Connects to the origin at `port` on 127.0.0.1 as calmpage would to `host`.
connection_result connect_to(unsigned short port, const std::string& host,
                             asio::ssl::context& context) {
  asio::io_context io;
  asio::ssl::stream<tcp::socket> stream(io, context);
  // Host checks and SNI are set on the native handle before connecting, because they must be in
  // place before the handshake starts.
  tls::prepare_upstream_connection(stream.native_handle(), host);
  connection_result result;
  // Starts as timed_out, so if run_for expires before any handler runs, the result still reads as
  // failed.
  boost::system::error_code outcome = asio::error::timed_out;
  stream.next_layer().async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port),
      [&](const boost::system::error_code& error) {
        if (error) {
          outcome = error;
          return;
        }
        // The handshake begins only once the TCP connect has succeeded; its error, or success,
        // ends up in outcome.
        stream.async_handshake(asio::ssl::stream_base::client,
                               [&](const boost::system::error_code& e) { outcome = e; });
      });
  // Runs until the handlers finish or five seconds pass, whichever comes first.
  io.run_for(std::chrono::seconds(5));
  result.handshake_completed = !outcome;
  // The reason is read from the stream's SSL state together with the error, so certificate
  // verification failures can be named.
  if (outcome) result.failure = tls::describe_upstream_handshake_failure(stream.native_handle(), outcome);
  return result;
}

/// The test's authority, trusted through upstream_trusted_cas, and its file.
class upstream_verification_test : public ::testing::Test {
 protected:
  // The constructor body runs after the members are built, so trusted_file exists before any test
  // makes a context from it.
  upstream_verification_test() { write_file(trusted_file, authority.certificate_pem()); }

  temp_dir dir;
  test_identity authority = make_test_authority({"calmpage test authority"});
  // dir and authority are declared first, so both exist when this path is built.
  std::string trusted_file = dir.file("trusted.pem");
};

struct origin_case {
  const char* name;
  /// Makes the origin's certificate; gets the trusted authority and an unknown one.
  std::function<test_identity(const test_identity& trusted, const test_identity& unknown)> make;
  std::string host;
  std::string reason;  ///< "" when the origin must be accepted
};

void PrintTo(const origin_case& c, std::ostream* os) { *os << c.name; }

class origin_certificate_test : public upstream_verification_test,
                                public ::testing::WithParamInterface<origin_case> {};

// Gives fields with a fixed common name and the given DNS and IP subjectAltNames.
test_certificate_fields for_names(std::vector<std::string> dns, std::vector<std::string> ips = {}) {
  return test_certificate_fields("calmpage test", std::move(dns), std::move(ips));
}

TEST_P(origin_certificate_test, only_a_valid_certificate_for_the_host_passes) {
  const test_identity unknown = make_test_authority({"somebody else"});
  const test_identity certificate = GetParam().make(authority, unknown);
  tls_origin origin(certificate, ok_response);
  const auto context = tls::make_upstream_context(trusted_file);

  const connection_result result = connect_to(origin.port(), GetParam().host, *context);

  // An empty reason means the origin must be accepted, and the origin must also count the
  // handshake as completed.
  if (GetParam().reason.empty()) {
    EXPECT_TRUE(result.handshake_completed) << result.failure;
    EXPECT_TRUE(origin.wait_for_handshakes(1));
  } else {
    EXPECT_FALSE(result.handshake_completed);
    // rfind(..., 0) == 0 tests that the failure starts with the reason followed by a space and an
    // opening parenthesis.
    EXPECT_EQ(result.failure.rfind(GetParam().reason + " (", 0), 0u) << result.failure;
    // A refused origin must not count any completed handshake.
    EXPECT_EQ(origin.handshakes_completed(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    cases, origin_certificate_test,
    ::testing::Values(
        origin_case{"valid_name",
                    [](const test_identity& ca, const test_identity&) {
                      return make_test_certificate(for_names({"origin.test"}), &ca);
                    },
                    "origin.test", ""},
        origin_case{"valid_address",
                    [](const test_identity& ca, const test_identity&) {
                      return make_test_certificate(for_names({}, {"127.0.0.1"}), &ca);
                    },
                    "127.0.0.1", ""},
        origin_case{"expired",
                    [](const test_identity& ca, const test_identity&) {
                      auto fields = for_names({"origin.test"});
                      // Valid from 48 hours ago until 1 hour ago, so the certificate has expired
                      // by now.
                      fields.not_before = std::chrono::hours(-48);
                      fields.not_after = std::chrono::hours(-1);
                      return make_test_certificate(fields, &ca);
                    },
                    "origin.test", "expired certificate"},
        origin_case{"not_yet_valid",
                    [](const test_identity& ca, const test_identity&) {
                      auto fields = for_names({"origin.test"});
                      // Validity starts two hours from now, so the certificate is not valid yet.
                      fields.not_before = std::chrono::hours(2);
                      return make_test_certificate(fields, &ca);
                    },
                    "origin.test", "certificate not valid yet"},
        origin_case{"wrong_name",
                    [](const test_identity& ca, const test_identity&) {
                      return make_test_certificate(for_names({"other.test"}), &ca);
                    },
                    "origin.test", "certificate for a wrong host"},
        origin_case{"name_only_in_common_name",
                    [](const test_identity& ca, const test_identity&) {
                      // The host appears only as the common name, while subjectAltName names
                      // other.test; the common name is not consulted.
                      return make_test_certificate({"origin.test", {"other.test"}}, &ca);
                    },
                    "origin.test", "certificate for a wrong host"},
        origin_case{"name_only_in_common_name_without_alt_names",
                    [](const test_identity& ca, const test_identity&) {
                      // Even with no subjectAltName at all, a common name alone is not accepted.
                      return make_test_certificate({"origin.test"}, &ca);
                    },
                    "origin.test", "certificate for a wrong host"},
        origin_case{"address_only_in_common_name_without_alt_names",
                    [](const test_identity& ca, const test_identity&) {
                      // The same rule holds for an address written only in the common name.
                      return make_test_certificate({"127.0.0.1"}, &ca);
                    },
                    "127.0.0.1", "certificate for a wrong host"},
        origin_case{"wrong_address",
                    [](const test_identity& ca, const test_identity&) {
                      // The DNS entry spells the address as text, which does not count as an IP
                      // match; the only IP entry is 127.0.0.2.
                      return make_test_certificate(for_names({"127.0.0.1"}, {"127.0.0.2"}), &ca);
                    },
                    "127.0.0.1", "certificate for a wrong host"},
        origin_case{"self_signed",
                    [](const test_identity&, const test_identity&) {
                      return make_test_certificate(for_names({"origin.test"}), nullptr);
                    },
                    "origin.test", "self-signed certificate"},
        origin_case{"unknown_authority",
                    [](const test_identity&, const test_identity& unknown) {
                      return make_test_certificate(for_names({"origin.test"}), &unknown);
                    },
                    "origin.test", "certificate from an unknown authority"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(upstream_verification_test, unknown_authority_sent_along_with_the_chain_is_refused) {
  const test_identity unknown = make_test_authority({"somebody else"});
  const test_identity certificate = make_test_certificate(for_names({"origin.test"}), &unknown);
  // The origin sends the unknown authority along with its certificate; a chain presented by the
  // peer does not make its root trusted.
  tls_origin origin(certificate, ok_response, {&unknown});
  const auto context = tls::make_upstream_context(trusted_file);
  const connection_result result = connect_to(origin.port(), "origin.test", *context);
  EXPECT_FALSE(result.handshake_completed);
  EXPECT_EQ(result.failure.rfind("certificate from an unknown authority (", 0), 0u)
      << result.failure;
}

TEST_F(upstream_verification_test, test_authority_is_trusted_only_through_the_setting) {
  const test_identity certificate = make_test_certificate(for_names({"origin.test"}), &authority);
  tls_origin origin(certificate, ok_response);
  // An empty path gives a context without the setting's file, so the test authority is not
  // trusted.
  const auto system_only = tls::make_upstream_context("");
  const connection_result result = connect_to(origin.port(), "origin.test", *system_only);
  EXPECT_FALSE(result.handshake_completed);
  EXPECT_EQ(result.failure.rfind("certificate from an unknown authority (", 0), 0u)
      << result.failure;
}

TEST_F(upstream_verification_test, offers_only_http11_and_names_the_host_but_no_address) {
  const test_identity certificate =
      make_test_certificate(for_names({"origin.test"}, {"127.0.0.1"}), &authority);
  tls_origin origin(certificate, ok_response);
  const auto context = tls::make_upstream_context(trusted_file);

  ASSERT_TRUE(connect_to(origin.port(), "origin.test", *context).handshake_completed);
  // The origin records what the client offered through ALPN, and only http/1.1 is expected.
  EXPECT_EQ(origin.offered_protocols(), std::vector<std::string>{"http/1.1"});
  ASSERT_TRUE(origin.wait_for_handshakes(1));
  ASSERT_TRUE(connect_to(origin.port(), "127.0.0.1", *context).handshake_completed);
  ASSERT_TRUE(origin.wait_for_handshakes(2));
  // SNI carries origin.test for the name but is empty for the address, since TLS server names are
  // never IP literals.
  EXPECT_EQ(origin.server_names(), (std::vector<std::string>{"origin.test", ""}));
}

/// One request over a new connection to `host` at `port`; whether its TLS session was
/// resumed, or nothing when the handshake or the exchange failed. Reading the answer
/// also reads the sessions the origin issues after the handshake.
std::optional<bool> fetch_resumed(unsigned short port, const std::string& host,
                                  asio::ssl::context& context) {
  asio::io_context io;
  asio::ssl::stream<tcp::socket> stream(io, context);
  tls::prepare_upstream_connection(stream.native_handle(), host);
  std::string answer;
  char buffer[256];
  boost::system::error_code outcome = asio::error::timed_out;
  // Reads repeatedly until the body's end or an error. It captures itself by reference, which
  // works because it lives in this function for the whole io.run_for.
  std::function<void()> read_more = [&] {
    stream.async_read_some(asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t n) {
      answer.append(buffer, n);
      // Stops as soon as the body is in; a set e marks the fetch as failed.
      if (e || answer.find("\r\n\r\nok") != std::string::npos) {
        outcome = e;
        return;
      }
      read_more();
    });
  };
  const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  stream.next_layer().async_connect(
      tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), [&](const boost::system::error_code& error) {
        // void(...) lets a void lambda return the assignment, ending the chain early.
        if (error) return void(outcome = error);
        stream.async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
          if (e) return void(outcome = e);
          asio::async_write(stream, asio::buffer(request),
                            [&](const boost::system::error_code& w, std::size_t) {
                              if (w) return void(outcome = w);
                              read_more();
                            });
        });
      });
  io.run_for(std::chrono::seconds(5));
  if (outcome) return std::nullopt;
  // SSL_session_reused returns 1 when this handshake resumed a session the context had kept.
  return SSL_session_reused(stream.native_handle()) == 1;
}

/// Runs against an origin speaking TLS 1.3, and one keeping to TLS 1.2 (whose sessions
/// are offered again and again, where TLS 1.3's tickets are used once each).
class origin_session_test : public upstream_verification_test,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(origin_session_test, sessions_resume_only_with_the_host_that_issued_them) {
  const test_identity certificate =
      make_test_certificate(for_names({"origin.test", "other.test"}), &authority);
  tls_origin origin(certificate, ok_response);
  if (GetParam()) origin.keep_to_tls12();
  const auto context = tls::make_upstream_context(trusted_file);

  // The first fetch to a host is a full handshake; each of the next three resumes, under both TLS
  // 1.2 and TLS 1.3.
  EXPECT_EQ(fetch_resumed(origin.port(), "origin.test", *context), false);
  for (int again = 0; again < 3; ++again)
    EXPECT_EQ(fetch_resumed(origin.port(), "origin.test", *context), true) << again;
  // The same server under another name starts afresh, and has its certificate checked.
  EXPECT_EQ(fetch_resumed(origin.port(), "other.test", *context), false);

  // Another server answering for the name cannot take up the session: its certificate is
  // checked in full, and refused.
  auto expired = for_names({"origin.test"});
  expired.not_before = std::chrono::hours(-48);
  expired.not_after = std::chrono::hours(-1);
  tls_origin impostor(make_test_certificate(expired, &authority), ok_response);
  // The impostor listens on its own port but is reached under origin.test, the name the kept
  // sessions belong to.
  const connection_result refused = connect_to(impostor.port(), "origin.test", *context);
  EXPECT_FALSE(refused.handshake_completed);
  EXPECT_EQ(refused.failure.rfind("expired certificate (", 0), 0u) << refused.failure;

  // A context made anew (a reload) holds none.
  const auto reloaded = tls::make_upstream_context(trusted_file);
  // Sessions live in the context, so a freshly made one starts with none.
  EXPECT_EQ(fetch_resumed(origin.port(), "origin.test", *reloaded), false);
}

// The parameter true keeps the origin to TLS 1.2; the two runs are named tls12 and tls13.
INSTANTIATE_TEST_SUITE_P(protocols, origin_session_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "tls12" : "tls13"; });

TEST_F(upstream_verification_test, unusable_trusted_authorities_file_is_an_error) {
  // A missing file and a file holding no certificate both throw runtime_error when the context is
  // made.
  EXPECT_THROW(tls::make_upstream_context(dir.file("absent.pem")), std::runtime_error);
  write_file(dir.file("garbage.pem"), "not a certificate\n");
  EXPECT_THROW(tls::make_upstream_context(dir.file("garbage.pem")), std::runtime_error);
}

TEST(verification_failure_words, unusual_results_keep_openssl_text) {
  // Each result gets plain words followed by OpenSSL's own text in parentheses; the
  // unsupported-name-syntax result gets the general words certificate not accepted.
  EXPECT_EQ(tls::describe_verification_failure(X509_V_ERR_CERT_REVOKED),
            "revoked certificate (certificate revoked)");
  EXPECT_EQ(tls::describe_verification_failure(X509_V_ERR_UNSUPPORTED_NAME_SYNTAX),
            "certificate not accepted (unsupported or invalid name syntax)");
}

}  // namespace
