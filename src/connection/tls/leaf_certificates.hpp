#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "connection/tls/certificate_authority.hpp"
#include "connection/tls/openssl_handles.hpp"

namespace tls {

/// How long a site certificate is valid: short, far under what browsers accept.
inline constexpr std::chrono::hours leaf_lifetime{24 * 7};

/// Makes the certificates calmpage shows a browser in place of a site's own. All of
/// them share one ECDSA P-256 key, made with the maker, so a certificate costs one
/// signature. Safe to use from several threads at once.
class leaf_certificate_maker {
 public:
  explicit leaf_certificate_maker(std::shared_ptr<const certificate_authority> authority);

  /// A certificate for `host` (a DNS name, or an IPv4 or IPv6 literal with or without
  /// brackets) naming it in subjectAltName, for serverAuth, CA:FALSE, valid from an
  /// hour ago for `leaf_lifetime`, signed by the authority. Throws
  /// std::invalid_argument for a host no certificate can name, std::runtime_error
  /// when OpenSSL fails.
  x509_ptr make(std::string_view host) const;

  /// The key of every certificate made here.
  EVP_PKEY* key() const { return key_.get(); }
  const certificate_authority& authority() const { return *authority_; }

 private:
  std::shared_ptr<const certificate_authority> authority_;
  evp_pkey_ptr key_;
};

}  // namespace tls
