#pragma once

#include <openssl/ssl.h>

/// What both sides of an inspected connection share.
namespace tls {

/// The one application protocol offered and accepted (ALPN wire form): HTTP/1.1
/// is what the session speaks inside.
inline constexpr unsigned char http11_alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

/// TLS 1.2 or newer, no compression, no renegotiation. Throws std::runtime_error.
void apply_common_policy(SSL_CTX* context);

/// A server's ALPN choice (SSL_CTX_set_alpn_select_cb): http/1.1 when the client
/// offers it; otherwise no protocol is agreed, and the client then speaks HTTP/1.1
/// as it would without ALPN.
int select_http11_alpn(SSL* connection, const unsigned char** out, unsigned char* out_length,
                       const unsigned char* offered, unsigned int offered_length, void* unused);

}  // namespace tls
