#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "filters/filter.hpp"

/// Raised when the html, head or body element of a page cannot be located.
class html_parse_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Where the html, body and head elements of a document are (byte offsets).
/// End tags may carry white space before their ">" ("</body\n>").
struct tag_positions {
  std::size_t html_begin = 0;  ///< first byte after the html start tag; valid only with has_html
  std::size_t html_end = 0;    ///< offset of the first html end tag; valid only with has_html
  std::size_t body_begin = 0;  ///< first byte after the body start tag
  std::size_t body_end = 0;    ///< offset of the first body end tag, else of the first
                               ///< html end tag, else the end of the page
  std::size_t head_begin = 0;  ///< first byte after the head start tag; valid only with has_head
  std::size_t head_end = 0;    ///< offset of the first head end tag; valid only with has_head
  bool has_html = false;       ///< both html tags were found
  bool has_head = false;       ///< both head tags were found
};

/// Template placeholders standing for the content of the html, head and body element.
extern const std::string html_placeholder;
extern const std::string head_placeholder;
extern const std::string body_placeholder;

/// A filter that works on the html, head and body elements of a page.
class html_filter : public filter {
 public:
  /// Locates the body and (optionally) the html and head elements. Tags are
  /// found regardless of case. Throws html_parse_exception when there is no
  /// complete body start tag: HTML lets a page leave out the other tags, the
  /// body end tag included, and such pages still get their body found.
  static tag_positions locate_tags(const std::string& document);

  /// Number of bytes from `begin` to `end`; an end before the begin means
  /// "to the end of the document".
  static std::size_t part_length(std::size_t begin, std::size_t end);

  /// The content of the html, head or body element of `document`.
  static std::string html_part(const std::string& document, const tag_positions& where);
  static std::string head_part(const std::string& document, const tag_positions& where);
  static std::string body_part(const std::string& document, const tag_positions& where);
};
