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
struct tag_positions {
  std::size_t html_begin = 0;  ///< first byte after the html start tag
  std::size_t html_end = 0;    ///< offset of the first "</html>"
  std::size_t body_begin = 0;  ///< first byte after the body start tag
  std::size_t body_end = 0;    ///< offset of the first "</body>"
  std::size_t head_begin = 0;  ///< first byte after the head start tag; valid only with has_head
  std::size_t head_end = 0;    ///< offset of the first "</head>"; valid only with has_head
  bool has_head = false;       ///< both head tags were found
};

/// Template placeholders standing for the content of the html, head and body element.
extern const std::string html_placeholder;
extern const std::string head_placeholder;
extern const std::string body_placeholder;

/// A filter that works on the html, head and body elements of a page.
class html_filter : public filter {
 public:
  /// Locates the html, body and (optionally) head elements. Tags are found
  /// regardless of case. Throws html_parse_exception when the html or body
  /// element is incomplete; a missing head only clears `has_head`.
  static tag_positions locate_tags(const std::string& document);

  /// Number of bytes from `begin` to `end`; an end before the begin means
  /// "to the end of the document".
  static std::size_t part_length(std::size_t begin, std::size_t end);

  /// The content of the html, head or body element of `document`.
  static std::string html_part(const std::string& document, const tag_positions& where);
  static std::string head_part(const std::string& document, const tag_positions& where);
  static std::string body_part(const std::string& document, const tag_positions& where);
};
