/*
 * Looks at the first two bytes a client sends through a tunnel to decide whether they begin a TLS
 * handshake record; one byte is not enough to tell unless it already rules TLS out.
 */
#include "connection/tls/client_hello_sniff.hpp"

namespace tls {

tunnel_start classify_tunnel_start(std::string_view first_bytes) {
  constexpr unsigned char handshake_record = 0x16;
  constexpr unsigned char major_version = 0x03;
  // With no bytes yet, nothing can be decided.
  if (first_bytes.empty()) return tunnel_start::need_more_bytes;
  // A wrong first byte settles the question without waiting for the second.
  if (static_cast<unsigned char>(first_bytes[0]) != handshake_record) return tunnel_start::not_tls;
  if (first_bytes.size() < 2) return tunnel_start::need_more_bytes;
  return static_cast<unsigned char>(first_bytes[1]) == major_version ? tunnel_start::tls_handshake
                                                                     : tunnel_start::not_tls;
}

}  // namespace tls
