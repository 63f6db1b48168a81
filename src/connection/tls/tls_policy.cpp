/*
 * Sets what the server and client contexts share, a minimum protocol version and two options, and
 * supplies the server's ALPN choice that agrees only on http/1.1.
 */
#include "connection/tls/tls_policy.hpp"

#include "connection/tls/certificate_building.hpp"

namespace tls {

void apply_common_policy(SSL_CTX* context) {
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    throw_openssl_error("cannot require TLS 1.2 or newer");
  }
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
}

int select_http11_alpn(SSL*, const unsigned char** out, unsigned char* out_length,
                  const unsigned char* offered, unsigned int offered_length, void*) {
  unsigned char* selected = nullptr;
  // Matches our single-entry list against the client's offer; on no match, NOACK lets the
  // handshake go on without ALPN instead of failing it.
  if (SSL_select_next_proto(&selected, out_length, http11_alpn, sizeof http11_alpn, offered,
                            offered_length) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace tls
