#include "http/response_headers_map.hpp"

status_line split_status_line(const std::string& line) {
  // Version and code are the first two single-space separated words; the reason is
  // the rest of the line, inner spaces kept, and may be missing.
  status_line parts;
  const auto first_space = line.find(' ');
  if (first_space == std::string::npos) return parts;
  parts.version = line.substr(0, first_space);
  const auto code_start = first_space + 1;
  const auto second_space = line.find(' ', code_start);
  if (second_space == std::string::npos) {
    parts.code = line.substr(code_start);
    return parts;
  }
  parts.code = line.substr(code_start, second_space - code_start);
  parts.reason = line.substr(second_space + 1);
  return parts;
}

bool response_headers_map::parse(const std::string& buffer, const std::string& eol) {
  const bool fields_parsed = headers_map::parse(buffer, eol);
  status_line parts = split_status_line(first_line_);
  version_ = std::move(parts.version);
  status_code_ = std::move(parts.code);
  reason_ = std::move(parts.reason);
  // The status line is read even from a head that fails, so a relayed answer is still
  // framed by its code; only a whole head with a reason phrase counts as parsed.
  return fields_parsed && !reason_.empty();
}

void response_headers_map::clear() {
  headers_map::clear();
  status_code_.clear();
  reason_.clear();
  version_.clear();
}

bool is_text_html(const std::string& content_type) {
  return content_type.find("text/html") != std::string::npos;
}
