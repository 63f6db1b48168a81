/*
 * Builds P-256 keys and X509 certificates for tests: a self-signed authority, or a server
 * certificate signed by a given test identity or by itself, each exportable as PEM. Both makers
 * create the key and validity window first, then set names and extensions, and sign last so the
 * signature covers everything added before it.
 */
#include "support/test_certificates.hpp"

#include <openssl/pem.h>

#include "connection/tls/certificate_building.hpp"

namespace {

std::string subject_alt_names(const test_certificate_fields& fields) {
  std::string names;
  for (const auto& name : fields.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& ip : fields.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  return names;
}

void name_certificate(X509* certificate, const std::string& common_name, X509* issuer) {
  tls::add_name_entry(X509_get_subject_name(certificate), "CN", common_name);
  // With no issuer the issuer name is the certificate's own subject, making it self-issued.
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer : certificate));
}

}  // namespace

std::string test_identity::certificate_pem() const { return tls::to_pem(certificate.get()); }

std::string test_identity::key_pem() const {
  tls::bio_ptr out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return tls::memory_text(out.get());
}

test_identity make_test_authority(const test_certificate_fields& fields) {
  test_identity made;
  made.key = tls::new_p256_key();
  made.certificate = tls::new_certificate(made.key.get(), fields.not_before, fields.not_after);
  X509* certificate = made.certificate.get();
  name_certificate(certificate, fields.common_name, nullptr);
  tls::add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  tls::add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  tls::add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  tls::sign(certificate, made.key.get());
  return made;
}

test_identity make_test_certificate(const test_certificate_fields& fields,
                                    const test_identity* issuer) {
  test_identity made;
  made.key = tls::new_p256_key();
  made.certificate = tls::new_certificate(made.key.get(), fields.not_before, fields.not_after);
  X509* certificate = made.certificate.get();
  // With no issuer the certificate acts as its own signer for the extensions and the signature
  // alike.
  X509* signer = issuer ? issuer->certificate.get() : certificate;
  name_certificate(certificate, fields.common_name, issuer ? signer : nullptr);
  tls::add_extension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
  tls::add_extension(certificate, signer, NID_ext_key_usage, "serverAuth");
  const std::string names = subject_alt_names(fields);
  // An empty value means no subjectAltName extension at all.
  if (!names.empty()) {
    tls::add_extension(certificate, signer, NID_subject_alt_name, names.c_str());
  }
  // Signs with the issuer's key when there is one, matching the issuer name set above.
  tls::sign(certificate, issuer ? issuer->key.get() : made.key.get());
  return made;
}
