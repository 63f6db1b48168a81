#include "connection/tls/inspection_failures.hpp"

#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>

#include "connection/tls/upstream_verification.hpp"

namespace tls {

std::optional<std::string> refused_certificate_alert(const boost::system::error_code& error) {
  if (error.category() != boost::asio::error::get_ssl_category()) return std::nullopt;
  switch (ERR_GET_REASON(static_cast<unsigned long>(error.value()))) {
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA: return "the browser sent alert unknown CA";
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE: return "the browser sent alert bad certificate";
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
      return "the browser sent alert certificate unknown";
    default: return std::nullopt;
  }
}

namespace {

/// Where each connection keeps its note; made once for the process.
int request_note_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

/// Called when the origin asks for a certificate and the connection has none: noted,
/// and the handshake goes on without one.
int note_request(SSL* connection, X509**, EVP_PKEY**) {
  static char asked = 1;
  SSL_set_ex_data(connection, request_note_index(), &asked);
  return 0;
}

}  // namespace

std::optional<std::string> uninspectable_origin(SSL* connection,
                                                const boost::system::error_code& error) {
  if (SSL_get_ex_data(connection, request_note_index()) != nullptr) {
    return "the origin asks for a client certificate";
  }
  if (!error || SSL_get_verify_result(connection) != X509_V_OK) return std::nullopt;
  return describe_upstream_handshake_failure(connection, error);
}

void notice_client_certificate_requests(SSL_CTX* context) {
  request_note_index();  // made before any session runs
  SSL_CTX_set_client_cert_cb(context, note_request);
}

}  // namespace tls
