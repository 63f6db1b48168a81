/*
 * Provides the OpenSSL steps shared by certificate creation: generating P-256 keys, filling in a
 * fresh certificate, adding extensions and name entries, signing and writing PEM text. Each step
 * checks OpenSSL's return value and, on failure, throws through throw_openssl_error, which also
 * empties the thread's error queue. A caller makes a key, builds a certificate for it, names and
 * extends it, and signs it last.
 */
#include "connection/tls/certificate_building.hpp"

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace tls {

void throw_openssl_error(const std::string& what) {
  // Takes the most recent error in the queue. The message gets no suffix when the queue is empty.
  const unsigned long code = ERR_peek_last_error();
  std::string message = what;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

evp_pkey_ptr new_p256_key() {
  evp_pkey_ptr key(EVP_EC_gen("P-256"));
  if (!key) throw_openssl_error("cannot make an ECDSA P-256 key");
  return key;
}

x509_ptr new_certificate(EVP_PKEY* key, std::chrono::seconds not_before,
                         std::chrono::seconds not_after) {
  x509_ptr certificate(X509_new());
  if (!certificate) throw_openssl_error("cannot make a certificate");
  // 159 random bits: positive, unpredictable, within the 20 bytes a serial may take.
  bignum_ptr serial(BN_new());
  // BN_RAND_TOP_ANY does not force the top bit, so the serial can be shorter than 159 bits but
  // never longer.
  if (!serial || BN_rand(serial.get(), 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    throw_openssl_error("cannot give a certificate a random serial");
  }
  // X509_gmtime_adj offsets from the current time in seconds, so a negative not_before backdates
  // the start of validity.
  if (X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), not_before.count()) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), not_after.count()) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    throw_openssl_error("cannot fill in a certificate");
  }
  return certificate;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Passing the issuer here lets extensions that refer to it, such as key identifiers, find it.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  x509_extension_ptr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  // Location -1 appends the extension after any already added.
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    throw_openssl_error(std::string("cannot add the certificate extension ") + OBJ_nid2sn(nid));
  }
}

void add_name_entry(X509_NAME* name, const char* field, const std::string& value) {
  // -1 appends the entry at the end of the name, and 0 starts a new RDN rather than joining the
  // previous one.
  if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(value.data()),
                                 static_cast<int>(value.size()), -1, 0) != 1) {
    throw_openssl_error(std::string("cannot set the certificate name field ") + field);
  }
}

void sign(X509* certificate, EVP_PKEY* key) {
  // X509_sign returns the signature size, so zero or less means failure.
  if (X509_sign(certificate, key, EVP_sha256()) <= 0) throw_openssl_error("cannot sign a certificate");
}

std::string to_pem(X509* certificate) {
  bio_ptr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), certificate) != 1) {
    throw_openssl_error("cannot write a certificate as PEM");
  }
  return memory_text(out.get());
}

std::string memory_text(BIO* memory) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory, &data);
  // The BIO's data is not NUL-terminated, so the length is passed explicitly and the bytes are
  // copied.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace tls
