#include "connection/tls/leaf_certificates.hpp"

#include "connection/tls/certificate_building.hpp"
#include "connection/tls/site_name.hpp"

namespace tls {
namespace {

/// The host as the certificate's only subjectAltName entry. Built as a value, never
/// as configuration text, so no host can add names of its own choosing.
void add_subject_alt_name(X509* certificate, const site_name& site, bool critical) {
  general_names_ptr names(GENERAL_NAMES_new());
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (!names || name == nullptr || sk_GENERAL_NAME_push(names.get(), name) == 0) {
    GENERAL_NAME_free(name);
    throw_openssl_error("cannot make a subjectAltName");
  }
  if (site.is_ip_address) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(site.text.c_str());
    if (address == nullptr) throw_openssl_error("cannot encode the IP address " + site.text);
    GENERAL_NAME_set0_value(name, GEN_IPADD, address);
  } else {
    ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
    if (dns == nullptr ||
        ASN1_STRING_set(dns, site.text.data(), static_cast<int>(site.text.size())) != 1) {
      ASN1_IA5STRING_free(dns);
      throw_openssl_error("cannot encode the host name " + site.text);
    }
    GENERAL_NAME_set0_value(name, GEN_DNS, dns);
  }
  if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), critical ? 1 : 0,
                        X509V3_ADD_DEFAULT) != 1) {
    throw_openssl_error("cannot add a subjectAltName");
  }
}

}  // namespace

leaf_certificate_maker::leaf_certificate_maker(
    std::shared_ptr<const certificate_authority> authority)
    : authority_(std::move(authority)), key_(new_p256_key()) {}

x509_ptr leaf_certificate_maker::make(std::string_view host) const {
  const site_name site = parse_site_name(host);
  X509* issuer = authority_->certificate();
  x509_ptr certificate = new_certificate(key_.get(), -std::chrono::hours(1), leaf_lifetime);

  // Browsers read only subjectAltName; the common name helps people reading the
  // certificate, and a subject left empty (a name past 64 characters) makes the
  // subjectAltName critical.
  const bool named = site.text.size() <= 64;
  if (named) add_name_entry(X509_get_subject_name(certificate.get()), "CN", site.text);
  if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) != 1) {
    throw_openssl_error("cannot set a certificate's issuer");
  }
  add_extension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  add_subject_alt_name(certificate.get(), site, !named);
  sign(certificate.get(), authority_->key());
  return certificate;
}

}  // namespace tls
