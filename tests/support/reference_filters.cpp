/*
 * Gives straightforward versions of the filter steps for tests to compare the proxy's results
 * against. Regex filters are matched and replaced with plainly compiled Boost.Xpressive. Part
 * filters locate body, head and html tags on a lower-case copy and splice in their expanded
 * template. Other filters use their own matched and replace. reference_apply_filters chains these
 * through run(), so each filter sees the previous output.
 */
#include "support/reference_filters.hpp"

#include <map>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/format.hpp>
#include <boost/xpressive/xpressive_dynamic.hpp>

#include "config/settings.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

/// The filter's expression compiled the plain way, once per thread and expression.
const boost::xpressive::sregex& plain_expression(const regex_replace_filter& f) {
  // One cache per thread, keyed by expression text, so no map is shared across threads and each
  // expression compiles once per thread.
  thread_local std::map<std::string, boost::xpressive::sregex> compiled;
  const auto found = compiled.find(f.search_expression);
  if (found != compiled.end()) return found->second;
  auto expression = boost::xpressive::sregex::compile(f.search_expression);
  return compiled.emplace(f.search_expression, std::move(expression)).first->second;
}

}  // namespace

bool reference_matched(const regex_replace_filter& f, const std::string& document) {
  return boost::xpressive::regex_search(document, plain_expression(f));
}

std::string reference_replace(const regex_replace_filter& f, const std::string& document) {
  const boost::xpressive::sregex& expression = plain_expression(f);
  std::string output;
  bool any_match = false;
  std::size_t p = 0;
  boost::xpressive::smatch what;
  while (boost::xpressive::regex_search(document.begin() + static_cast<std::ptrdiff_t>(p),
                                        document.end(), what, expression)) {
    any_match = true;
    const std::string text = what[0].str();
    // An empty match is placed by what.position, which counts from p; a non-empty one is placed by
    // searching for its text from p.
    const std::size_t h = text.empty() ? p + static_cast<std::size_t>(what.position(0))
                                       : document.find(text, p);
    output.append(document, p, h - p);
    p = h + text.size();
    output += f.expand(text);
    // After an empty match one byte is copied and p moves past it, so the next search cannot match
    // empty at the same place again. Example: "a*" over "bab" gives expand(""), "b", expand("a"),
    // expand(""), "b", expand(""), then stops when p reaches 3.
    if (text.empty()) {
      if (p >= document.size()) break;
      output += document[p];
      ++p;
    }
  }
  // With no match the document comes back as it is; otherwise the tail after the last match is
  // appended.
  if (!any_match) return document;
  output.append(document, p, std::string::npos);
  return output;
}

namespace {

std::string ascii_lower_copy(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    // Only A–Z change, so the copy keeps its length and its offsets hold for the original
    // document.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

/// Offset of the first "</name" followed by white space and ">", npos when none.
std::size_t find_end_tag(const std::string& lower, const std::string& name) {
  for (std::size_t at = lower.find("</" + name); at != std::string::npos;
       at = lower.find("</" + name, at + 1)) {
    // White space may come between the name and '>', so "</body >" counts while "</bodyx>" does
    // not.
    const std::size_t close = lower.find_first_not_of(" \t\n\f\r", at + 2 + name.size());
    if (close != std::string::npos && lower[close] == '>') return at;
  }
  return std::string::npos;
}

}  // namespace

std::size_t reference_start_tag_end(const std::string& document, std::size_t from,
                                    const std::string& tag_name, std::size_t limit) {
  // A limit of 0 means the whole document.
  if (limit == 0) limit = document.size();

  const std::string plain_tag = (boost::format("<%1%>") % tag_name).str();
  const std::size_t plain = document.find(plain_tag, from);
  // A bare "<name>" anywhere before limit wins, even over an earlier tag with attributes. The
  // result is the offset just past '>', so "<body>" at 10 gives 16.
  if (plain != std::string::npos && plain < limit) return plain + tag_name.size() + 2;

  // A start tag with attributes: "<name" up to the next ">".
  const std::string open_tag = (boost::format("<%1%") % tag_name).str();
  const std::size_t open = document.find(open_tag, from);
  if (open == std::string::npos || open >= limit) {
    throw html_parse_exception((boost::format("Couldn't find %1% start tag") % tag_name).str());
  }
  const std::size_t close = document.find('>', open);
  const std::size_t next_open = document.find('<', open + 1);
  // A '<' before the '>' means the tag is not closed, and that throws like a missing tag.
  if (close == std::string::npos || close >= limit ||
      (next_open != std::string::npos && next_open < close)) {
    throw html_parse_exception(
        (boost::format("Couldn't find the end of %1% start tag") % tag_name).str());
  }
  return close + 1;
}

/// Tag locating on a lower-case copy of the page.
tag_positions reference_locate_tags(const std::string& document) {
  const std::string lower = ascii_lower_copy(document);
  tag_positions where;
  where.body_begin = reference_start_tag_end(lower, 0, "body", 0);
  // Without "</body>" the body ends at "</html>", or else at the end of the document.
  const std::size_t body_end = find_end_tag(lower, "body");
  const std::size_t html_end = find_end_tag(lower, "html");
  where.body_end = body_end != std::string::npos   ? body_end
                   : html_end != std::string::npos ? html_end
                                                   : document.size();
  const auto optional = [&](const char* name, std::size_t& begin, std::size_t& end) {
    try {
      begin = reference_start_tag_end(lower, 0, name, 0);
      end = find_end_tag(lower, name);
      if (end != std::string::npos) return true;
    } catch (const html_parse_exception&) {
    }
    // A missing start or end tag leaves both offsets at 0 and marks the part absent.
    begin = end = 0;
    return false;
  };
  where.has_html = optional("html", where.html_begin, where.html_end);
  where.has_head = optional("head", where.head_begin, where.head_end);
  return where;
}

namespace {

/// The template expanded placeholder by placeholder, then put in place.
std::string reference_replace_located(const replace_filter& f, const std::string& document) {
  const tag_positions where = reference_locate_tags(document);
  // A filter aimed at a missing html or head part, or a template naming one, leaves the document
  // unchanged.
  if (f.replace_part == replace_filter::head && !where.has_head) return document;
  if (f.replace_part == replace_filter::html && !where.has_html) return document;
  std::string code = f.replace_code;
  if (boost::contains(code, html_placeholder)) {
    if (!where.has_html) return document;
    boost::replace_all(code, html_placeholder, html_filter::html_part(document, where));
  }
  if (boost::contains(code, head_placeholder)) {
    if (!where.has_head) return document;
    boost::replace_all(code, head_placeholder, html_filter::head_part(document, where));
  }
  if (boost::contains(code, body_placeholder)) {
    boost::replace_all(code, body_placeholder, html_filter::body_part(document, where));
  }
  // Placeholders are expanded from the original document; the chosen part is then replaced in a
  // copy, and any other replace_part value changes nothing.
  std::string result = document;
  const auto length = html_filter::part_length;
  switch (f.replace_part) {
    case replace_filter::html:
      result.replace(where.html_begin, length(where.html_begin, where.html_end), code);
      break;
    case replace_filter::body:
      result.replace(where.body_begin, length(where.body_begin, where.body_end), code);
      break;
    case replace_filter::head:
      result.replace(where.head_begin, length(where.head_begin, where.head_end), code);
      break;
    default:
      break;
  }
  return result;
}

bool run(const filter& f, const std::string& document, std::string& output) {
  if (const auto* regex = dynamic_cast<const regex_replace_filter*>(&f)) {
    if (!reference_matched(*regex, document)) return false;
    output = reference_replace(*regex, document);
    return true;
  }
  if (const auto* part = dynamic_cast<const replace_filter*>(&f)) {
    try {
      // If the tags cannot be located, the filter does not match. A failure while replacing still
      // counts as a match, with the document unchanged.
      reference_locate_tags(document);
    } catch (...) {
      return false;
    }
    try {
      output = reference_replace_located(*part, document);
    } catch (...) {
      output = document;
    }
    return true;
  }
  if (!f.matched(document)) return false;
  output = f.replace(document);
  return true;
}

}  // namespace

std::string reference_apply_filters(const settings& config, const std::string& document) {
  std::string current = document;
  bool changed = false;
  std::string result;
  for (const auto& f : config.filters) {
    // Null entries are skipped, and result is written only when run returns true.
    if (!f || !run(*f, current, result)) continue;
    if (result != current) changed = true;
    current = result;
  }
  // changed stays false when every matching filter gave back the same text, and then the
  // append-on-match filters do not run.
  if (!changed) return current;
  for (const auto& g : config.filters_append_on_match) {
    if (g && run(*g, current, result)) current = result;
  }
  return current;
}
