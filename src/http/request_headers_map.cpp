#include "http/request_headers_map.hpp"

#include <exception>
#include <vector>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "http/ascii_text.hpp"
#include "http/content_decoder.hpp"
#include "http/host_name.hpp"
#include "http/loggable_text.hpp"

namespace {

/// Splits at every single space; adjacent spaces give empty words.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = line.find(' ', start);
    if (at == std::string::npos) {
      words.push_back(line.substr(start));
      return words;
    }
    words.push_back(line.substr(start, at - start));
    start = at + 1;
  }
}

bool is_accept_encoding(const std::string& name) {
  return http_text::to_lower(name) == "accept-encoding";
}

bool is_proxy_header(const std::string& name) {
  return http_text::to_lower(name).compare(0, 6, "proxy-") == 0;
}

}  // namespace

bool request_headers_map::parse(const std::string& buffer, const std::string& eol) {
  if (!parse_head(buffer, eol)) return false;
  if (is_connect()) return parse_connect_target();
  try {
    return parse_absolute_target();
  } catch (const std::exception& e) {
    quarn::log(quarn::error,
               boost::format("ERROR on request_headers_map::request_headers_map::parse(uri): %1%") %
                   e.what());
    return false;
  }
}

bool request_headers_map::parse_in_tunnel(const std::string& buffer, const std::string& eol,
                                          const std::string& host, const std::string& port) {
  if (!parse_head(buffer, eol)) return false;
  // Only what the tunnel's own origin serves: a request naming another target would
  // reach a host the browser never checked a certificate for.
  if (is_connect() || uri_.empty() || uri_[0] != '/') {
    quarn::log(quarn::error,
               boost::format("Request target inside an inspected tunnel to %1% is not a path, "
                             "refused: %2%") %
                   host % uri_.substr(0, uri_.find_first_of("?#")));  // HTTPS: no query logged
    return false;
  }
  host_ = host;
  port_ = port;
  path_ = uri_;
  const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  const std::string authority = bare_ipv6 ? "[" + host + "]" : host;
  uri_ = "https://" + authority + (port == "443" ? "" : ":" + port) + path_;
  return true;
}

bool request_headers_map::parse_head(const std::string& buffer, const std::string& eol) {
  if (!headers_map::parse(buffer, eol)) return false;
  // A folded line (one that begins with a blank) continues the previous header for some
  // readers and is a header of its own for others.
  const auto head_end = buffer.find(eol + eol);
  std::string::size_type previous_start = 0;
  for (auto at = buffer.find(eol); at < head_end; at = buffer.find(eol, at + eol.size())) {
    const auto line_start = at + eol.size();
    if (buffer[line_start] == ' ' || buffer[line_start] == '\t') {
      const auto line_end = buffer.find(eol, line_start);
      // The line goes on the value of the one before it, which may be a credential.
      const bool follows_secret = http_log::names_secret_header(
          std::string_view(buffer).substr(previous_start, at - previous_start));
      quarn::log(quarn::error,
                 boost::format("Folded header line in request, refused: %1%") %
                     http_log::loggable_header_line(
                         std::string_view(buffer).substr(line_start, line_end - line_start),
                         follows_secret));
      return false;
    }
    previous_start = line_start;
  }

  const std::vector<std::string> words = split_words(first_line_);
  if (words.size() != 3) {
    quarn::log(quarn::error,
               boost::format("Bad first line(words count: %1%): %2% ") % words.size() % first_line_);
    return false;
  }
  method_ = words[0];
  uri_ = words[1];
  version_ = words[2];
  return true;
}

bool request_headers_map::parse_connect_target() {
  path_.clear();  // a tunnel has no path; drop the previous request's
  const auto colon = uri_.rfind(':');
  if (colon == std::string::npos && !uri_.empty()) {
    host_.clear();
    port_.clear();
    quarn::log(quarn::error,
               "ERROR on request_headers_map::request_headers_map::parse(connect): Couldn't split "
               "address from port");
    return false;
  }
  host_ = colon == std::string::npos ? std::string() : uri_.substr(0, colon);
  port_ = colon == std::string::npos ? std::string() : uri_.substr(colon + 1);
  // Only a name or an address the resolver and the certificate checks read alike.
  if (!http_host::is_target_host(host_) || !http_host::is_port(port_)) {
    quarn::log(quarn::error, boost::format("Bad CONNECT target, refused: %1%") % uri_);
    return false;
  }
  return true;
}

bool request_headers_map::parse_absolute_target() {
  const url_parts parts = split_url(uri_);
  host_ = parts.host;
  port_ = parts.port;
  // An origin-form request line needs a path that starts with "/", also before a query.
  path_ = (parts.path.empty() ? std::string("/") : parts.path) + parts.query;
  if (host_.empty()) {
    quarn::log(quarn::error, boost::format("Can't parse URL: %1%") % uri_);
    return false;
  }
  return true;
}

void request_headers_map::clear() {
  headers_map::clear();
  version_.clear();
  uri_.clear();
  path_.clear();
  method_.clear();
  host_.clear();
  port_.clear();
}

bool request_headers_map::is_connect() const { return method_ == "CONNECT"; }

std::ostream& request_headers_map::write_upstream_head(
    std::ostream& out, accept_encoding_upstream accept_encoding,
    const std::string* parent_authorization) const {
  // Limited, every Accept-Encoding line of the browser becomes one line (or none).
  std::string decodable;
  if (accept_encoding == accept_encoding_upstream::decodable_only) {
    std::string all;
    for (const auto& [name, value] : headers_) {
      if (is_accept_encoding(name)) all += (all.empty() ? "" : ", ") + value;
    }
    decodable = decodable_codings(all);
  }
  out << method_ << ' ' << (parent_authorization != nullptr ? absolute_target() : path_) << ' '
      << version_ << "\r\n";
  for (const auto& [name, value] : headers_) {
    if (is_proxy_header(name)) continue;
    if (is_accept_encoding(name) && accept_encoding != accept_encoding_upstream::keep) {
      if (!decodable.empty()) out << name << ": " << decodable << "\r\n";
      decodable.clear();
      continue;
    }
    out << name << ": " << value << "\r\n";
  }
  if (parent_authorization != nullptr && !parent_authorization->empty()) {
    out << "Proxy-Authorization: " << *parent_authorization << "\r\n";
  }
  out << "\r\n";
  return out;
}

std::string request_headers_map::absolute_target() const {
  return "http://" + host_ + (port_ == "80" ? "" : ":" + port_) + path_;
}
