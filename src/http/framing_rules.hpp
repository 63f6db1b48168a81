#pragma once
// Small decisions about HTTP message framing, kept apart from the socket code so that
// they can be checked on their own.

#include <string>

namespace framing_rules {

/// Whether a Transfer-Encoding value ends in the chunked coding (any letter case, as in
/// "chunked" or "gzip, chunked"), so the message body ends with its final chunk.
bool ends_in_chunked(const std::string& transfer_encoding);

/// Responses that never carry a body, whatever their headers say: any response to HEAD,
/// and every 1xx, 204 and 304 response.
bool response_has_no_body(const std::string& request_method, const std::string& status_code);

/// Whether one side lets the browser connection stay open: HTTP/1.1 unless `value` is
/// "close", HTTP/1.0 only when `value` is "keep-alive". `value` must be lower-cased.
bool allows_keep_alive(const std::string& version, const std::string& value);

}  // namespace framing_rules
