#include "filters/html_filter.hpp"

#include <string>
#include <utility>
#include <vector>

#include <boost/format.hpp>

#include "filters/literal_search.hpp"

const std::string html_placeholder = "[$--HTML--$]";
const std::string head_placeholder = "[$--HEAD--$]";
const std::string body_placeholder = "[$--BODY--$]";

namespace {

// Tags are found regardless of case: only A to Z fold, so offsets in the page
// are offsets in its lower-case copy, which is never made.
std::size_t find_end_tag(const std::string& document, const char* tag, const char* message) {
  const std::size_t at = find_literal_any_case(document, 0, tag);
  if (at == std::string::npos) throw html_parse_exception(message);
  return at;
}

/// The first "</html>" and the first "</body>" (npos when missing): both lie near the
/// end of a page, so one pass finds whichever comes first and the other follows it.
std::pair<std::size_t, std::size_t> find_html_and_body_ends(const std::string& document) {
  static const std::vector<std::string> ends = {"</html>", "</body>"};
  const std::size_t first = find_first_literal_any_case(document, 0, ends);
  if (first == std::string::npos) return {first, first};
  if (find_literal_any_case(document, first, ends[0]) == first) {
    return {first, find_literal_any_case(document, first + 1, ends[1])};
  }
  return {find_literal_any_case(document, first + 1, ends[0]), first};
}

/// find_start_tag_end over the page itself, in any case, from 0 to its end.
std::size_t find_start_tag_end_any_case(const std::string& document, const std::string& tag_name) {
  const std::string plain_tag = "<" + tag_name + ">";
  const std::size_t plain = find_literal_any_case(document, 0, plain_tag);
  if (plain != std::string::npos) return plain + tag_name.size() + 2;

  const std::string open_tag = "<" + tag_name;
  const std::size_t open = find_literal_any_case(document, 0, open_tag);
  if (open == std::string::npos) {
    throw html_parse_exception((boost::format("Couldn't find %1% start tag") % tag_name).str());
  }
  const std::size_t close = document.find('>', open);
  const std::size_t next_open = document.find('<', open + 1);
  if (close == std::string::npos || (next_open != std::string::npos && next_open < close)) {
    throw html_parse_exception(
        (boost::format("Couldn't find the end of %1% start tag") % tag_name).str());
  }
  return close + 1;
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
  tag_positions where;

  where.html_begin = find_start_tag_end_any_case(document, "html");
  const auto [html_end, body_end] = find_html_and_body_ends(document);
  if (html_end == std::string::npos) throw html_parse_exception("Couldn't find html end tag");
  where.html_end = html_end;
  where.body_begin = find_start_tag_end_any_case(document, "body");
  if (body_end == std::string::npos) throw html_parse_exception("Couldn't find body end tag");
  where.body_end = body_end;

  try {
    where.head_begin = find_start_tag_end_any_case(document, "head");
    where.head_end = find_end_tag(document, "</head>", "Couldn't find head end tag");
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
