#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

namespace tls {

/// The client-side context for connections to origin servers: TLS 1.2 or newer,
/// ALPN offering only http/1.1, and the origin's chain always verified against the
/// system's trust store plus the PEM certificates in `trusted_cas_file` (when not
/// empty). It keeps the sessions origins issue, per host, for resumption; an origin's
/// request for a client certificate is noted, never answered with one
/// (inspection_failures.hpp). Throws std::runtime_error when that file cannot be used.
std::shared_ptr<boost::asio::ssl::context> make_upstream_context(
    const std::string& trusted_cas_file);

/// Prepares one connection to `host` before its handshake: the name sent as SNI
/// (never for an IP literal) and the name or address the certificate must carry in its
/// subjectAltName (the subject's common name is never read); a session `host` issued
/// before is offered for resumption.
/// Throws std::invalid_argument for a host no certificate can name.
void prepare_upstream_connection(SSL* connection, std::string_view host);

/// A verification result (X509_V_ERR_...) in plain words, e.g. "expired certificate
/// (certificate has expired)".
std::string describe_verification_failure(long verify_result);

/// Why the handshake on `connection` failed with `error`: the verification failure
/// when there was one, otherwise the TLS error.
std::string describe_upstream_handshake_failure(SSL* connection,
                                                const boost::system::error_code& error);

}  // namespace tls
