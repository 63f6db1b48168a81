/*
 * Wraps the OpenSSL objects the certificate code makes in std::unique_ptr aliases whose deleter
 * calls the matching OpenSSL free function, so each object is released once when its handle leaves
 * scope, including when an exception unwinds.
 */
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

/// Owning handles for the OpenSSL objects the certificate code makes.
namespace tls {

// The free function is a template argument, so the deleter holds no state and a handle stays the
// size of a raw pointer.
template <class T, void (*Free)(T*)>
struct openssl_deleter {
  // std::unique_ptr calls this only for a non-null pointer.
  void operator()(T* p) const { Free(p); }
};

using x509_ptr = std::unique_ptr<X509, openssl_deleter<X509, X509_free>>;
using evp_pkey_ptr = std::unique_ptr<EVP_PKEY, openssl_deleter<EVP_PKEY, EVP_PKEY_free>>;
using bio_ptr = std::unique_ptr<BIO, openssl_deleter<BIO, BIO_free_all>>;
using bignum_ptr = std::unique_ptr<BIGNUM, openssl_deleter<BIGNUM, BN_free>>;
using x509_extension_ptr =
    std::unique_ptr<X509_EXTENSION, openssl_deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using general_names_ptr =
    std::unique_ptr<GENERAL_NAMES, openssl_deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using x509_store_ctx_ptr =
    std::unique_ptr<X509_STORE_CTX, openssl_deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using x509_store_ptr = std::unique_ptr<X509_STORE, openssl_deleter<X509_STORE, X509_STORE_free>>;

}  // namespace tls
