#pragma once
// TLS sessions origins hand out, kept per host so that the next inspected connection to
// the same host resumes: no key exchange signature and no chain check to pay again. A
// session is only ever offered to the host name it was verified for, and it lives with the
// client context, so a reload that changes what is trusted starts with none.
#include <cstddef>
#include <string>

#include <openssl/ssl.h>

namespace tls {

/// At most this many hosts are remembered; the one used longest ago goes first.
inline constexpr std::size_t origin_session_hosts = 1000;

/// Gives `context` a store of sessions of its own, freed with the context. Connections
/// made from it and prepared with `offer_origin_session` leave their sessions there.
void keep_origin_sessions(SSL_CTX* context, std::size_t hosts = origin_session_hosts);

/// Offers `connection` a session `host` issued before (a TLS 1.3 one only once, as that
/// protocol asks; a TLS 1.2 one as long as it lasts), and files the sessions it will issue
/// under `host`. Does nothing for a context without a store.
void offer_origin_session(SSL* connection, const std::string& host);

}  // namespace tls
