#pragma once
// Telling, from a failed or finished handshake, the failures of inspection that another
// visit would meet again: the browser refusing the proxy's certificate, the origin
// asking for a client certificate the proxy cannot give.

#include <optional>
#include <string>

#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>

namespace tls {

/// Why a browser's handshake failed when the failure is the browser's refusal of the
/// certificate it was shown ("unknown CA", "bad certificate", "certificate unknown");
/// nothing for any other failure.
std::optional<std::string> refused_certificate_alert(const boost::system::error_code& error);

/// Why the origin on `connection`, whose handshake ended with `error`, cannot be
/// inspected on a later visit either: it asked for a client certificate (noticed only on
/// contexts that went through `notice_client_certificate_requests`; the handshake may
/// even have succeeded, the request being optional or refused only later), or its
/// handshake failed for another reason than its certificate. Nothing when the handshake
/// succeeded without such a request, and nothing when the certificate failed
/// verification: such an origin is refused every time, never passed through.
std::optional<std::string> uninspectable_origin(SSL* connection,
                                                const boost::system::error_code& error);

/// Makes every connection of `context` note the origin's request for a client
/// certificate; none is ever sent.
void notice_client_certificate_requests(SSL_CTX* context);

}  // namespace tls
