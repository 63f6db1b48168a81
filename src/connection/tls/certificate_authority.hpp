#pragma once

#include <memory>
#include <string>

#include "connection/tls/openssl_handles.hpp"

namespace tls {

/// The names of the pair in the working folder.
inline constexpr const char* ca_certificate_file_name = "calmpage-ca.pem";
inline constexpr const char* ca_key_file_name = "calmpage-ca-key.pem";

/// This installation's own certificate authority: the certificate a user lets the
/// browser trust, and the key that signs the site certificates. Read-only once made,
/// so sessions on every thread may sign with it at once.
class certificate_authority {
 public:
  certificate_authority(x509_ptr certificate, evp_pkey_ptr key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* key() const { return key_.get(); }

 private:
  x509_ptr certificate_;
  evp_pkey_ptr key_;
};

/// What start-up found.
struct authority_outcome {
  /// The authority; null when it is unusable, and HTTPS filtering is then off.
  std::shared_ptr<const certificate_authority> authority;
  /// Whether the pair was made just now.
  bool created = false;
  /// Why the authority is unusable; empty otherwise.
  std::string error;
};

/// Loads calmpage-ca.pem and calmpage-ca-key.pem from `folder`, or creates both when
/// both are missing (the key file readable by its owner only, from the moment it
/// exists). An existing file is never replaced: a pair that is broken, does not
/// match, is half present or cannot be read gives an outcome without an authority,
/// as does a key file that another user owns or that others may read or write, and
/// either file being a symbolic link. A new authority signs site certificates only
/// (pathlen:0).
/// Logs where the pair is, or the error followed by "HTTPS filtering off". Never
/// logs key material.
authority_outcome load_or_create_certificate_authority(const std::string& folder = ".");

}  // namespace tls
