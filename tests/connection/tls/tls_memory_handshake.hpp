#pragma once

#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>

/// How a handshake between two OpenSSL connections went.
struct memory_handshake_outcome {
  bool completed = false;
  long verify_result = X509_V_OK;
  std::string protocol;  ///< agreed through ALPN; "" for none
  int peer_chain_length = 0;
};

/// Runs a TLS handshake between `client` and `server` over an in-memory pipe, with
/// no socket and no thread; takes ownership of both.
inline memory_handshake_outcome handshake_in_memory(SSL* client, SSL* server) {
  BIO* client_end = nullptr;
  BIO* server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);

  memory_handshake_outcome outcome;
  const auto stuck = [](SSL* ssl, int result) {
    const int error = SSL_get_error(ssl, result);
    return result != 1 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
  };
  for (int round = 0; round < 20; ++round) {
    const int client_result = SSL_do_handshake(client);
    const int server_result = SSL_do_handshake(server);
    if (client_result == 1 && server_result == 1) {
      outcome.completed = true;
      break;
    }
    if (stuck(client, client_result) || stuck(server, server_result)) break;
  }
  outcome.verify_result = SSL_get_verify_result(client);
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(client, &protocol, &length);
  outcome.protocol.assign(reinterpret_cast<const char*>(protocol), protocol ? length : 0);
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(client)) {
    outcome.peer_chain_length = sk_X509_num(chain);
  }
  SSL_free(client);
  SSL_free(server);
  ERR_clear_error();
  return outcome;
}
