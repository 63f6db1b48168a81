/*
 * Replaces the content of the page's html, head or body element with a template, splicing old
 * element contents into it. `locate_tags` finds the tag offsets once. `replace_located` then
 * builds the result: the page up to the chosen element's begin, the template with its html and
 * head placeholders filled in and the body copied between its pieces, and then any page text after
 * the element. The `apply` paths treat a failure to locate tags as no match, but a failure while
 * replacing as a match whose output is the unchanged page.
 */
#include "filters/replace_filter.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <string_view>
#include <vector>

#include "filters/filter_observer.hpp"
#include "filters/filter_text.hpp"

namespace {

// Only the three enum values have a name; nullptr marks any other `replace_part` for `name`,
// `description_html` and `problem`.
const char* part_name(std::int32_t part) {
  switch (part) {
    case replace_filter::html: return "html";
    case replace_filter::head: return "head";
    case replace_filter::body: return "body";
    default: return nullptr;
  }
}

}  // namespace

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
    std::string result;
    replace_located(document, locate_tags(document), result);
    return result;
  } catch (...) {
    return document;
  }
}

bool replace_filter::apply(const std::string& document, std::string& output) const {
  tag_positions where;
  return apply_at(document, output, where);
}

// When locating fails, `output` is left untouched and false is returned; when replacing fails,
// `output` gets a copy of the page and the call still returns true.
bool replace_filter::apply_at(const std::string& document, std::string& output,
                              tag_positions& where) const {
  try {
    where = locate_tags(document);
  } catch (...) {
    return false;
  }
  try {
    replace_located(document, where, output);
  } catch (...) {
    output = document;
  }
  return true;
}

bool replace_filter::apply_observed(const std::string& document, std::string& output,
                                    match_observer& observer) const {
  tag_positions where;
  if (!apply_at(document, output, where)) return false;
  const auto part = chosen_part(where);
  // An unchanged result, or a part that chooses nothing, is reported to nobody.
  if (!part || output == document) return true;
  // Everything from the element's content on was rewritten, unless the page goes on
  // past it: then the rest came over as it was.
  const auto [begin, end] = *part;
  const std::size_t length = part_length(begin, end);
  const std::size_t from = std::min(begin, document.size());
  // Example: a page of 100 bytes, begin 40, length 20, output of 130 bytes: to is 60 and the
  // reported output length is 130 - 40 - 40 = 50. With an npos length, or an element reaching the
  // page end, `to` is the page size.
  const std::size_t to =
      length != std::string::npos && begin + length < document.size() ? begin + length
                                                                       : document.size();
  observer.replaced(from, to - from, from, output.size() - (document.size() - to) - from);
  return true;
}

std::optional<std::pair<std::size_t, std::size_t>> replace_filter::chosen_part(
    const tag_positions& where) const {
  switch (replace_part) {
    case html: return std::pair{where.html_begin, where.html_end};
    case body: return std::pair{where.body_begin, where.body_end};
    case head: return std::pair{where.head_begin, where.head_end};
    default: return std::nullopt;
  }
}

void replace_filter::replace_located(const std::string& document, const tag_positions& where,
                                     std::string& result) const {
  // Each `return unchanged()` copies the page into `result` and leaves at once.
  const auto unchanged = [&] { result = document; };
  // Without a complete head (html) element its offsets mean nothing; leave the page alone.
  if (replace_part == head && !where.has_head) return unchanged();
  if (replace_part == html && !where.has_html) return unchanged();

  std::string code = replace_code;
  if (boost::contains(code, html_placeholder)) {
    if (!where.has_html) return unchanged();
    // Html and head text are put into a copy of the template before the body split below, so a
    // body placeholder inside that text is split on as well.
    boost::replace_all(code, html_placeholder, html_part(document, where));
  }
  if (boost::contains(code, head_placeholder)) {
    if (!where.has_head) return unchanged();
    boost::replace_all(code, head_placeholder, head_part(document, where));
  }

  const auto part = chosen_part(where);
  if (!part) return unchanged();
  const auto [begin, end] = *part;
  const std::size_t length = part_length(begin, end);

  // The body goes in last and is not looked at again, so it is copied
  // straight from the page into the result instead of into the template.
  std::vector<std::string_view> pieces;
  // Each occurrence of the body placeholder ends one piece; n placeholders give n + 1 pieces. The
  // views point into `code`, which must not change until the append loop is done.
  std::size_t from = 0;
  for (std::size_t at; (at = code.find(body_placeholder, from)) != std::string::npos;
       from = at + body_placeholder.size()) {
    pieces.emplace_back(code.data() + from, at - from);
  }
  pieces.emplace_back(code.data() + from, code.size() - from);
  const std::size_t body_length = part_length(where.body_begin, where.body_end);
  // A template that uses the body needs a body start inside the page; one that never uses it does
  // not.
  if (pieces.size() > 1 && where.body_begin > document.size()) return unchanged();

  const bool rest_follows = length != std::string::npos && begin + length < document.size();
  // Only a reserve estimate: the prefix, the template without its placeholders, one clamped body
  // copy per placeholder, and the rest of the page. A wrong guess changes only how memory is
  // allocated.
  std::size_t size = std::min(begin, document.size()) + code.size() -
                     (pieces.size() - 1) * body_placeholder.size() +
                     (pieces.size() - 1) * std::min(body_length, document.size() - where.body_begin);
  if (rest_follows) size += document.size() - (begin + length);
  result.clear();
  result.reserve(size);
  // `append` clamps the count to the page, so a `begin` past the end copies the whole page.
  result.append(document, 0, begin);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The body goes before every piece but the first, so "A", "B", "C" around two placeholders
    // become A, body, B, body, C.
    if (i) result.append(document, where.body_begin, body_length);
    result.append(pieces[i]);
  }
  if (rest_follows) result.append(document, begin + length, std::string::npos);
}

std::string replace_filter::name() const {
  const char* part = part_name(replace_part);
  // A part outside the enum still gets a readable name that includes its number.
  if (part == nullptr) return "replace (part " + std::to_string(replace_part) + ", none)";
  return std::string("replace ") + part;
}

std::string replace_filter::summary(std::size_t) const { return name(); }

std::string replace_filter::description_html() const {
  const char* part = part_name(replace_part);
  return std::string("replace ") + (part ? part : "none") + " with " + code_html(replace_code);
}

std::optional<std::string> replace_filter::problem() const {
  if (part_name(replace_part) != nullptr) return std::nullopt;
  return "replace_part " + std::to_string(replace_part) +
         " names no element (0 html, 1 head, 2 body): the filter never changes a page";
}
