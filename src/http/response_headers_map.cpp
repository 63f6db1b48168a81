#include "http/response_headers_map.hpp"

bool response_headers_map::parse(const std::string& buffer, const std::string& eol) {
  if (!headers_map::parse(buffer, eol)) return false;

  // Version and code are the first two single-space separated words; the reason is
  // the rest of the line, inner spaces kept.
  const auto first_space = first_line_.find(' ');
  if (first_space == std::string::npos) return false;
  const auto second_space = first_line_.find(' ', first_space + 1);
  if (second_space == std::string::npos) return false;

  version_ = first_line_.substr(0, first_space);
  status_code_ = first_line_.substr(first_space + 1, second_space - first_space - 1);
  const auto reason_start = second_space + 1;
  if (reason_start >= first_line_.size()) return false;
  reason_ = first_line_.substr(reason_start);
  return true;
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
