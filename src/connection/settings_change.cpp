/*
 * Draws 32 bytes from OpenSSL's generator and writes each as two lowercase hexadecimal digits,
 * high half first, giving a 64-character token; a failed draw throws.
 */
#include "connection/settings_change.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace settings_page {

std::string new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    throw std::runtime_error("no random bytes for the settings page's secret");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 0xf];
  }
  return token;
}

}  // namespace settings_page
