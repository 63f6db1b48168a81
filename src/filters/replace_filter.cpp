#include "filters/replace_filter.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>

bool replace_filter::matched(const std::string& document) const {
  try {
    locate_tags(document);
    return true;
  } catch (...) {
    return false;
  }
}

std::string replace_filter::replace(const std::string& document) const {
  try {
    return replace_located(document);
  } catch (...) {
    return document;
  }
}

std::string replace_filter::replace_located(const std::string& document) const {
  const tag_positions where = locate_tags(document);
  // Without a complete head its offsets mean nothing; leave the page alone.
  if (replace_part == head && !where.has_head) return document;

  std::string code = replace_code;
  if (boost::contains(code, html_placeholder)) {
    boost::replace_all(code, html_placeholder, html_part(document, where));
  }
  if (boost::contains(code, head_placeholder)) {
    if (!where.has_head) return document;
    boost::replace_all(code, head_placeholder, head_part(document, where));
  }
  if (boost::contains(code, body_placeholder)) {
    boost::replace_all(code, body_placeholder, body_part(document, where));
  }

  std::string result = document;
  switch (replace_part) {
    case html:
      result.replace(where.html_begin, part_length(where.html_begin, where.html_end), code);
      break;
    case body:
      result.replace(where.body_begin, part_length(where.body_begin, where.body_end), code);
      break;
    case head:
      result.replace(where.head_begin, part_length(where.head_begin, where.head_end), code);
      break;
    default:
      break;
  }
  return result;
}
