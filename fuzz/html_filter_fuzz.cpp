// Tag locating and the body/head/html replace filter over arbitrary pages: offsets
// stay inside the page, and replace never throws or touches bytes outside the part.

#include "filters/html_filter.hpp"
#include "filters/replace_filter.hpp"
#include "fuzz_support.hpp"

namespace {

bool at_tag(const std::string& document, std::size_t at, const std::string& tag) {
  if (at > document.size() || document.size() - at < tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = document[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tag[i]) return false;
  }
  return true;
}

const std::string templates[] = {
    "",
    "[$--BODY--$]",
    "<div>x</div><div>[$--BODY--$]</div>",
    "[$--HTML--$][$--HEAD--$][$--BODY--$]",
    "<title>[$--HEAD--$]</title>[$--HEAD--$]",
    "[$--HTML--$]-[$--HTML--$]",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input_reader input(data, size);
  const std::uint8_t mode = input.byte();
  const std::string document = input.rest();

  bool located = false;
  tag_positions where;
  try {
    where = html_filter::locate_tags(document);
    located = true;
  } catch (const html_parse_exception&) {
  }
  if (located) {
    fuzz::check(where.html_begin <= document.size() && where.body_begin <= document.size(),
                "start offset past the end");
    // End tags may carry white space before their '>'; html and body end tags may be
    // left out, the body then running to the html end tag or the end of the page.
    if (where.has_html) {
      fuzz::check(at_tag(document, where.html_end, "</html"), "html end is not </html");
      fuzz::check(where.html_begin > 0 && document[where.html_begin - 1] == '>',
                  "html begin not after a >");
    }
    fuzz::check(at_tag(document, where.body_end, "</body") ||
                    at_tag(document, where.body_end, "</html") ||
                    where.body_end == document.size(),
                "body end is neither </body, </html nor the page's end");
    fuzz::check(where.body_begin > 0 && document[where.body_begin - 1] == '>',
                "body begin not after a >");
    if (where.has_head) {
      fuzz::check(where.head_begin <= document.size(), "head begin past the end");
      fuzz::check(at_tag(document, where.head_end, "</head"), "head end is not </head");
    }
    // Parts are real ranges of the page.
    const std::string body = html_filter::body_part(document, where);
    fuzz::check(document.compare(where.body_begin, body.size(), body) == 0, "body part differs");
    (void)html_filter::html_part(document, where);
    (void)html_filter::head_part(document, where);
  }

  replace_filter f;
  f.replace_code = templates[mode % (sizeof templates / sizeof templates[0])];
  f.replace_part = static_cast<std::int32_t>((mode >> 4) % 4);  // 3: replaces nothing
  fuzz::check(f.matched(document) == located, "matched disagrees with locate_tags");
  const std::string result = f.replace(document);
  if (!located || f.replace_part == 3) {
    fuzz::check(result == document, "unmatched page changed");
    return 0;
  }

  // Bytes before the replaced part stay as they were.
  std::size_t begin = document.size();
  if (f.replace_part == replace_filter::html) begin = where.html_begin;
  if (f.replace_part == replace_filter::body) begin = where.body_begin;
  if (f.replace_part == replace_filter::head && where.has_head) begin = where.head_begin;
  fuzz::check(result.compare(0, begin, document, 0, begin) == 0, "bytes before the part changed");
  if (f.replace_code == "[$--BODY--$]" && f.replace_part == replace_filter::body) {
    fuzz::check(result == document, "body replaced by itself changed the page");
  }
  return 0;
}
