#pragma once

#include <chrono>
#include <string>

#include "connection/tls/openssl_handles.hpp"

/// The steps every certificate calmpage makes shares: keys, serials, validity,
/// extensions with fixed values, signing.
namespace tls {

/// A new ECDSA key on the P-256 curve. Throws std::runtime_error when OpenSSL fails.
evp_pkey_ptr new_p256_key();

/// A new version 3 certificate for `key` with a random positive serial, valid from
/// `not_before` to `not_after` (relative to now). Subject and issuer are empty.
/// Throws std::runtime_error when OpenSSL fails.
x509_ptr new_certificate(EVP_PKEY* key, std::chrono::seconds not_before,
                         std::chrono::seconds not_after);

/// Adds the extension `nid` written in OpenSSL's configuration syntax, e.g.
/// "critical,CA:TRUE". `issuer` is the signing certificate (the certificate itself
/// when self-signed); key identifiers are taken from it. Only for fixed values: a
/// value built from outside input could smuggle in further entries.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value);

/// Appends one entry, e.g. "O" = "calmpage", to a subject or issuer name.
void add_name_entry(X509_NAME* name, const char* field, const std::string& value);

/// Signs `certificate` with `key` and SHA-256.
void sign(X509* certificate, EVP_PKEY* key);

/// The certificate in PEM form.
std::string to_pem(X509* certificate);

/// Everything written so far to a memory BIO.
std::string memory_text(BIO* memory);

/// Throws std::runtime_error naming `what` and OpenSSL's last error, and empties
/// this thread's OpenSSL error queue (a stale entry would be read as the cause
/// of the next failure on this thread).
[[noreturn]] void throw_openssl_error(const std::string& what);

}  // namespace tls
