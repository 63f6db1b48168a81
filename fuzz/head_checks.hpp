#pragma once

// Invariants shared by the request and response head targets.

#include <string>

#include "fuzz_support.hpp"
#include "http/headers_map.hpp"

namespace fuzz {

/// Every CR is followed by LF and every LF follows a CR: a bare one would let the
/// next hop see a line break the proxy did not see.
inline void check_crlf_only(const std::string& text, const char* what) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') check(i + 1 < text.size() && text[i + 1] == '\n', what);
    if (text[i] == '\n') check(i > 0 && text[i - 1] == '\r', what);
  }
}

/// The written head ends at its first empty line, which is its last line.
inline void check_single_head(const std::string& text) {
  check(text.size() >= 4 && text.find("\r\n\r\n") == text.size() - 4,
        "written head holds an empty line before its end");
}

/// `written` parses back into `expected` (minus lines with an empty value, which the
/// parser refuses by design) and the same first line.
inline void check_reparse(const std::string& written, const std::string& first_line,
                          const headers_map::header_lines& expected) {
  headers_map again;
  const bool ok = again.parse(written, "\r\n");
  check(again.first_line() == first_line, "first line changed when parsed again");
  headers_map::header_lines kept;
  bool any_empty = false;
  for (const auto& [name, value] : expected) {
    if (value.empty()) {
      any_empty = true;
      continue;
    }
    kept.emplace(name, value);
  }
  check(again.headers() == kept, "header lines changed when parsed again");
  check(ok || any_empty, "written head does not parse again");
}

}  // namespace fuzz
