/*
 * Makes request text fit for the log by hiding the values of the four secret headers and the query
 * and fragment of https URLs. names_secret_header finds a line's name through name_end and
 * compares it against the list. loggable_header_line splits a line at CR and LF and hands each
 * piece to loggable_piece; once a piece names a secret header, it replaces every later piece
 * whole.
 */
#include "http/loggable_text.hpp"

#include <array>

#include "http/ascii_text.hpp"

namespace http_log {
namespace {

constexpr std::array<std::string_view, 4> secret_headers = {"authorization", "proxy-authorization",
                                                            "cookie", "set-cookie"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/// Where the name of `line` ends: its colon, or its first blank without one.
std::size_t name_end(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) return colon;
  // Without a colon, "Cookie a=b" ends its name at 6, after the word, so a malformed line is still
  // recognised.
  std::size_t at = 0;
  while (at < line.size() && is_blank(line[at])) ++at;  // a folded line's own blanks
  while (at < line.size() && !is_blank(line[at])) ++at;
  return at;
}

std::string loggable_piece(std::string_view piece) {
  if (!names_secret_header(piece)) return std::string(piece);
  std::size_t value = name_end(piece);
  if (value < piece.size() && piece[value] == ':') ++value;
  while (value < piece.size() && is_blank(piece[value])) ++value;
  if (value == piece.size()) return std::string(piece);  // nothing to hide
  return std::string(piece.substr(0, value)) + std::string(redacted);
}

}  // namespace

bool names_secret_header(std::string_view line) {
  // Every head line passes here: compared in place, without a lower-cased copy.
  const std::string_view name = http_text::trimmed(line.substr(0, name_end(line)));
  for (std::string_view secret : secret_headers) {
    if (name.size() != secret.size()) continue;
    std::size_t i = 0;
    while (i < name.size() && http_text::lower_byte(name[i]) == secret[i]) ++i;
    if (i == name.size()) return true;
  }
  return false;
}

std::string loggable_header_line(std::string_view line, bool follows_secret) {
  if (follows_secret && !line.empty() && is_blank(line.front())) {
    const std::size_t value = line.find_first_not_of(" \t");
    if (value == std::string_view::npos) return std::string(line);
    return std::string(line.substr(0, value)) + std::string(redacted);
  }
  std::string text;
  // What follows a secret value behind a line break may be the rest of that value.
  bool hiding = false;
  for (std::size_t start = 0;;) {
    const std::size_t stop = line.find_first_of("\r\n", start);
    const std::string_view piece =
        line.substr(start, stop == std::string_view::npos ? stop : stop - start);
    if (hiding) {
      // An empty piece, between a CR and its LF, stays empty, so "Cookie: a\r\nb" logs as "Cookie:
      // [redacted]\r\n[redacted]".
      if (!piece.empty()) text += redacted;
    } else {
      text += loggable_piece(piece);
      hiding = names_secret_header(piece);
    }
    if (stop == std::string_view::npos) return text;
    // The break character itself is kept, so the logged line keeps the layout of the line it came
    // from.
    text += line[stop];
    start = stop + 1;
  }
}

std::string loggable_url(std::string_view url) {
  constexpr std::string_view https = "https://";
  const bool secure = url.size() >= https.size() &&
                      http_text::to_lower(std::string(url.substr(0, https.size()))) == https;
  if (!secure) return std::string(url);
  // With neither '?' nor '#', find_first_of gives npos and the whole URL is kept.
  return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace http_log
