/*
 * Formats filter text for reports and pages: quoted excerpts measured in UTF-8 characters, and
 * HTML escaping.
 */
#include "filters/filter_text.hpp"

#include <cstdio>

#include <boost/algorithm/string/replace.hpp>

namespace {

// A byte starts a character unless it is a UTF-8 continuation byte (10xxxxxx), so counts and cuts
// never split a multi-byte sequence.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

/// Byte offset of the `n`th character of `text` from its start (its size past the end).
std::size_t character_offset(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Counts down only on lead bytes; with n of 2 in "aéb", é's two bytes count once and the
    // result is offset 3.
    if (starts_character(text[i]) && n-- == 0) return i;
  }
  return text.size();
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += starts_character(c) ? 1 : 0;
  return count;
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Other control bytes and DEL become \xNN; bytes from 0x80 up pass through, so UTF-8 text
        // stays readable.
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string quoted_excerpt(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  const std::size_t characters = character_count(text);
  if (characters <= limit) {
    append_escaped(out, text);
  } else {
    // Two thirds of the limit go before the ellipsis and the rest after: limit 72 on 100
    // characters keeps characters 0 to 47 and 76 to 99.
    const std::size_t head = limit * 2 / 3;
    const std::size_t tail = limit - head;
    append_escaped(out, text.substr(0, character_offset(text, head)));
    out += "\xE2\x80\xA6";  // …
    append_escaped(out, text.substr(character_offset(text, characters - tail)));
  }
  out += '"';
  return out;
}

void html_encode(std::string& text) {
  // "&" first, so the entities added after it are not encoded again.
  boost::replace_all(text, "&", "&amp;");
  boost::replace_all(text, "\"", "&quot;");
  boost::replace_all(text, "'", "&apos;");
  boost::replace_all(text, "<", "&lt;");
  boost::replace_all(text, ">", "&gt;");
}

std::string code_html(std::string text) {
  html_encode(text);
  return "<code>" + text + "</code>";
}
