/*
 * Answers requests addressed to the proxy's own host. status_response checks the method,
 * answer_get routes the path with any query cut off to the status page, the JSON counters or the
 * authority's certificate, and answer_text assembles every reply with the same headers and the
 * page's Content-Security-Policy. Any method other than GET or HEAD gets a 405 with an Allow
 * header, and a HEAD gets exactly the headers a GET would, Content-Length included, but no body.
 */
#include "connection/status/status_answer.hpp"

#include "connection/status/settings_table.hpp"
#include "connection/status/status_json.hpp"
#include "connection/status/status_page.hpp"
#include "connection/tls/certificate_authority.hpp"
#include "connection/tls/certificate_building.hpp"
#include "http/ascii_text.hpp"

#ifndef CALMPAGE_VERSION
// Used only when the build does not define the version.
#define CALMPAGE_VERSION "unknown"
#endif

namespace status {

namespace {

struct reply {
  const char* status_line;
  const char* content_type;
  std::string body;
};

// The message is escaped, so no caller's text can add markup to the page.
reply small_page(const char* status_line, const std::string& message) {
  return {status_line, "text/html; charset=utf-8",
          "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>calmpage</title></head>"
          "<body><p>" + escaped(message) + "</p><p><a href=\"/\">calmpage status</a></p>"
          "</body></html>\n"};
}

reply answer_get(const std::string& path, const answer_source& source) {
  // find gives npos when there is no '?', and substr(0, npos) keeps the whole path;
  // "/status.json?x=1" routes as "/status.json".
  const std::string route = path.substr(0, path.find('?'));
  // One timestamp per answer, so the snapshot's uptime and its current minute agree.
  const auto now = proxy_activity::clock::now();
  if (route == "/") {
    const activity_snapshot snapshot = source.activity.snapshot(now);
    return {"200 OK", "text/html; charset=utf-8",
            status_page_html({snapshot, source.values, proxy_version(), source.authority != nullptr,
                              source.state})};
  }
  if (route == "/status.json") {
    return {"200 OK", "application/json", status_json(source.activity.snapshot(now), proxy_version())};
  }
  // Without an authority this route does not exist and the request falls through to the 404.
  if (route == std::string("/") + tls::ca_certificate_file_name && source.authority != nullptr) {
    // The certificate alone, written afresh from memory: the key is never read here.
    return {"200 OK", "application/x-pem-file", tls::to_pem(source.authority->certificate())};
  }
  return small_page("404 Not Found", "Nothing here.");
}

}  // namespace

bool is_status_host(const std::string& host) {
  std::string name = http_text::to_lower(host);
  // Only one final dot is dropped: "CalmPage.Invalid." matches, "calmpage.invalid.." does not.
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name == status_host;
}

std::string proxy_version() { return CALMPAGE_VERSION; }

std::string status_response(const std::string& method, const std::string& path,
                            const answer_source& source, bool keep_alive) {
  const bool head_only = method == "HEAD";
  const bool shown = method == "GET" || head_only;
  const reply r = shown ? answer_get(path, source)
                        : small_page("405 Method Not Allowed",
                                     "This page only shows; it takes GET and HEAD.");
  // The Allow header is sent with the 405 alone.
  return answer_text(r.status_line, r.content_type, r.body, answer_security_policy(),
                     shown ? "" : "Allow: GET, HEAD\r\n", keep_alive, head_only);
}

std::string answer_text(const std::string& status_line, const std::string& content_type,
                        const std::string& body, const std::string& policy,
                        const std::string& extra_headers, bool keep_alive, bool head_only) {
  std::string response = "HTTP/1.1 " + status_line + "\r\nContent-Type: " + content_type +
                         "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                         "X-Frame-Options: DENY\r\nContent-Security-Policy: " + policy +
                         "\r\n" + extra_headers;
  // With keep_alive, the CR LF here is the blank line that ends the headers; otherwise Connection:
  // close comes first, then that blank line.
  response += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
  // A HEAD still carries the Content-Length of the body it leaves out.
  if (!head_only) response += body;
  return response;
}

std::string status_tunnel_refusal() {
  // Built apart from answer_text: plain text, with no policy headers, and always closing the
  // connection.
  const std::string body = "calmpage.invalid is the proxy's own page; open http://calmpage.invalid/\n";
  return "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
         body;
}

}  // namespace status
