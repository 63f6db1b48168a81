/*
 * Builds the complete 502 response a browser receives inside an intercepted TLS connection. The
 * heading and reason are HTML-escaped into a small page, which is sent with an exact
 * Content-Length and "Connection: close".
 */
#include "connection/tls/bad_gateway_page.hpp"

#include "filters/regex_replace_filter.hpp"

namespace tls {
namespace {

// Works on a copy because html_encode changes its argument in place.
std::string escaped(std::string_view text) {
  std::string copy(text);
  regex_replace_filter::html_encode(copy);
  return copy;
}

}  // namespace

std::string bad_gateway_response(std::string_view host, std::string_view reason) {
  return gateway_failure_response("No secure connection to " + std::string(host), reason);
}

std::string gateway_failure_response(std::string_view heading, std::string_view reason) {
  const std::string body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>502 Bad Gateway</title>"
      "</head>\n<body><h1>" + escaped(heading) + "</h1>\n"
      "<p>calmpage did not load this page: " + escaped(reason) + ".</p></body></html>\n";
  // Content-Length counts the bytes of the finished body, after escaping.
  return "HTTP/1.1 502 Bad Gateway\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "Connection: close\r\n"
         "\r\n" + body;
}

}  // namespace tls
