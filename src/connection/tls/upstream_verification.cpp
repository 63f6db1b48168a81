/*
 * Builds the client context used to reach origins and prepares each connection so the origin's
 * certificate is checked against the system's authorities plus an optional file, for exactly the
 * host or address of the CONNECT target. make_upstream_context runs once per context;
 * prepare_upstream_connection runs before each handshake, setting SNI and the name check and
 * offering a stored session. After a failed handshake, describe_upstream_handshake_failure turns
 * OpenSSL's verify result, or else the asio error, into words for people.
 */
#include "connection/tls/upstream_verification.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "connection/tls/certificate_building.hpp"
#include "connection/tls/inspection_failures.hpp"
#include "connection/tls/origin_sessions.hpp"
#include "connection/tls/site_name.hpp"
#include "connection/tls/tls_policy.hpp"

namespace tls {

std::shared_ptr<boost::asio::ssl::context> make_upstream_context(
    const std::string& trusted_cas_file) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  apply_common_policy(native);
  // The system's authorities are always loaded; the file only adds to them and never replaces
  // them.
  if (SSL_CTX_set_default_verify_paths(native) != 1) {
    throw_openssl_error("cannot use the system's trusted certificate authorities");
  }
  if (!trusted_cas_file.empty() &&
      SSL_CTX_load_verify_locations(native, trusted_cas_file.c_str(), nullptr) != 1) {
    throw_openssl_error("cannot use the certificate authorities in upstream_trusted_cas (" +
                        trusted_cas_file + ")");
  }
  // With no callback, OpenSSL's own chain and name checks decide, and any failure ends the
  // handshake.
  SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  // The session store belongs to this context, so a newly built context starts with no sessions.
  keep_origin_sessions(native);
  notice_client_certificate_requests(native);
  // Returns 0 on success, unlike most of OpenSSL.
  if (SSL_CTX_set_alpn_protos(native, http11_alpn, sizeof http11_alpn) != 0) {
    throw_openssl_error("cannot offer http/1.1 through ALPN");
  }
  return context;
}

void prepare_upstream_connection(SSL* connection, std::string_view host) {
  // Same normalization as leaf certificates; an invalid host throws before anything is set on the
  // connection.
  const site_name site = parse_site_name(host);
  X509_VERIFY_PARAM* checks = SSL_get0_param(connection);
  // Names count only in subjectAltName, as browsers hold: a subject common name that
  // merely looks like the host names nothing.
  X509_VERIFY_PARAM_set_hostflags(
      checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  // An IP literal gets no SNI, which can carry only a name; it is matched against the
  // certificate's IP address entries.
  if (site.is_ip_address) {
    if (X509_VERIFY_PARAM_set1_ip_asc(checks, site.text.c_str()) != 1) {
      throw_openssl_error("cannot check the origin's address " + site.text);
    }
  } else if (SSL_set_tlsext_host_name(connection, site.text.c_str()) != 1 ||
             X509_VERIFY_PARAM_set1_host(checks, site.text.c_str(), site.text.size()) != 1) {
    throw_openssl_error("cannot check the origin's name " + site.text);
  }
  // Only a session made with this very name or address, whose certificate passed these
  // same checks, is offered.
  offer_origin_session(connection, site.text);
}

namespace {

// Maps common verify codes to short phrases; any code not listed falls to the default.
const char* plain_words(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "expired certificate";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "certificate for a wrong host";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return "self-signed certificate";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    // These codes all mean the chain could not be traced to an authority that is trusted.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "certificate from an unknown authority";
    case X509_V_ERR_CERT_REVOKED:
      return "revoked certificate";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return "untrusted certificate";
    case X509_V_ERR_INVALID_PURPOSE:
      return "certificate not meant for a web server";
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return "certificate chain with an invalid authority";
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return "certificate with too weak a key or signature";
    default:
      return "certificate not accepted";
  }
}

}  // namespace

// X509_V_ERR_CERT_HAS_EXPIRED gives "expired certificate (certificate has expired)".
std::string describe_verification_failure(long verify_result) {
  return std::string(plain_words(verify_result)) + " (" +
         X509_verify_cert_error_string(verify_result) + ")";
}

std::string describe_upstream_handshake_failure(SSL* connection,
                                                const boost::system::error_code& error) {
  // The verify result stays X509_V_OK when the handshake failed for reasons other than the
  // certificate, such as no shared protocol or a dropped connection; asio's error message
  // describes those.
  const long verify_result = SSL_get_verify_result(connection);
  if (verify_result != X509_V_OK) return describe_verification_failure(verify_result);
  return "TLS handshake failed (" + error.message() + ")";
}

}  // namespace tls
