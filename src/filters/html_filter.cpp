#include "filters/html_filter.hpp"

#include <boost/format.hpp>

const std::string html_placeholder = "[$--HTML--$]";
const std::string head_placeholder = "[$--HEAD--$]";
const std::string body_placeholder = "[$--BODY--$]";

namespace {

// Only A to Z fold, so the copy has the document's length and its offsets.
std::string ascii_lower_copy(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::size_t find_end_tag(const std::string& lower, const char* tag, const char* message) {
  const std::size_t at = lower.find(tag);
  if (at == std::string::npos) throw html_parse_exception(message);
  return at;
}

}  // namespace

std::size_t html_filter::find_start_tag_end(const std::string& document, std::size_t from,
                                            const std::string& tag_name, std::size_t limit) {
  if (limit == 0) limit = document.size();

  const std::string plain_tag = (boost::format("<%1%>") % tag_name).str();
  const std::size_t plain = document.find(plain_tag, from);
  if (plain != std::string::npos && plain < limit) return plain + tag_name.size() + 2;

  // A start tag with attributes: "<name" up to the next ">".
  const std::string open_tag = (boost::format("<%1%") % tag_name).str();
  const std::size_t open = document.find(open_tag, from);
  if (open == std::string::npos || open >= limit) {
    throw html_parse_exception((boost::format("Couldn't find %1% start tag") % tag_name).str());
  }
  const std::size_t close = document.find('>', open);
  const std::size_t next_open = document.find('<', open + 1);
  if (close == std::string::npos || close >= limit ||
      (next_open != std::string::npos && next_open < close)) {
    throw html_parse_exception(
        (boost::format("Couldn't find the end of %1% start tag") % tag_name).str());
  }
  return close + 1;
}

tag_positions html_filter::locate_tags(const std::string& document) {
  const std::string lower = ascii_lower_copy(document);
  tag_positions where;

  where.html_begin = find_start_tag_end(lower, 0, "html", 0);
  where.html_end = find_end_tag(lower, "</html>", "Couldn't find html end tag");
  where.body_begin = find_start_tag_end(lower, 0, "body", 0);
  where.body_end = find_end_tag(lower, "</body>", "Couldn't find body end tag");

  try {
    where.head_begin = find_start_tag_end(lower, 0, "head", 0);
    where.head_end = find_end_tag(lower, "</head>", "Couldn't find head end tag");
    where.has_head = true;
  } catch (const html_parse_exception&) {
    where.head_begin = where.head_end = 0;
    where.has_head = false;
  }
  return where;
}

std::size_t html_filter::part_length(std::size_t begin, std::size_t end) {
  return end >= begin ? end - begin : std::string::npos;
}

std::string html_filter::html_part(const std::string& document, const tag_positions& where) {
  return document.substr(where.html_begin, part_length(where.html_begin, where.html_end));
}

std::string html_filter::head_part(const std::string& document, const tag_positions& where) {
  if (!where.has_head) return {};
  return document.substr(where.head_begin, part_length(where.head_begin, where.head_end));
}

std::string html_filter::body_part(const std::string& document, const tag_positions& where) {
  return document.substr(where.body_begin, part_length(where.body_begin, where.body_end));
}
