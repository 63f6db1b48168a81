#pragma once

#include <string>

#include "http/headers_map.hpp"

/// The parts of a status line: the first word, the second, and the rest of the line
/// behind the second space (empty when there is none).
struct status_line {
  std::string version;
  std::string code;
  std::string reason;
};

/// Splits a (trimmed) status line at its first two single spaces. A line without a
/// reason phrase gives its version and code; a line without a space gives nothing.
status_line split_status_line(const std::string& line);

/// The head of a response an origin server sends back through the proxy.
class response_headers_map : public headers_map {
 public:
  /// Parses the whole head and splits the status line (split_status_line); false when
  /// the head is bad or the status line lacks a reason phrase. The status-line parts
  /// are set whenever the first line holds a space, even when the result is false.
  bool parse(const std::string& buffer, const std::string& eol);
  /// Empties the head and the status-line parts.
  void clear();

  /// Second word of the status line, e.g. "200".
  std::string status_code() const { return status_code_; }
  /// Everything after version, code and their single spaces; may hold spaces.
  std::string reason() const { return reason_; }
  /// First word of the status line, e.g. "HTTP/1.1".
  std::string version() const { return version_; }

 protected:
  std::string status_code_;
  std::string reason_;
  std::string version_;
};

/// Whether a Content-Type value contains "text/html" (case-sensitive).
bool is_text_html(const std::string& content_type);
