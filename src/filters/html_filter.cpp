#include "filters/html_filter.hpp"

#include <string>

#include <boost/format.hpp>

#include "filters/engine/byte_blocks.hpp"
#include "filters/engine/byte_compare.hpp"

const std::string html_placeholder = "[$--HTML--$]";
const std::string head_placeholder = "[$--HEAD--$]";
const std::string body_placeholder = "[$--BODY--$]";

namespace {

// Tags are found regardless of case: only A to Z fold, so offsets in the page
// are offsets in its lower-case copy, which is never made.

enum frame_tag { html_tag, body_tag, head_tag, frame_tag_count };
const char* const frame_tag_names[frame_tag_count] = {"html", "body", "head"};

/// Bytes HTML counts as white space.
bool html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

/// The first "<name>", "<name" and "</name>" (white space allowed before the ">") of
/// each frame tag (npos when missing).
struct frame_tag_offsets {
  std::size_t plain[frame_tag_count];
  std::size_t open[frame_tag_count];
  std::size_t close[frame_tag_count];
};

/// Finds every frame_tag_offsets entry in one pass over the page: "<" is
/// everywhere in markup, "<" before h, b or "/h", "/b" much less often.
class frame_tag_scan {
 public:
  explicit frame_tag_scan(const std::string& document) : text_(document) {
    for (int t = 0; t < frame_tag_count; ++t) {
      found_.plain[t] = found_.open[t] = found_.close[t] = std::string::npos;
    }
  }

  frame_tag_offsets run() {
    const char* const base = text_.data();
    const std::size_t n = text_.size();
    std::size_t i = 0;
#if defined(CALMPAGE_BYTE_BLOCKS)
    using namespace byte_blocks;
    const auto letter_h_or_b = [](block a) {
      return either(equal_any_case(a, 'h'), equal_any_case(a, 'b'));
    };
    for (; i + width + 2 <= n && missing_ > 0; i += width) {
      const block next = load(base + i + 1);
      const block after_slash = both(equal(next, splat('/')), letter_h_or_b(load(base + i + 2)));
      const block candidates =
          both(equal(load(base + i), splat('<')), either(letter_h_or_b(next), after_slash));
      for (std::uint32_t found = mask(candidates); found != 0; found &= found - 1) {
        at_open_bracket(i + lowest(found));
      }
    }
#endif
    for (; i < n && missing_ > 0; ++i) {
      if (base[i] == '<') at_open_bracket(i);
    }
    return found_;
  }

 private:
  void note(std::size_t& slot, std::size_t at) {
    if (slot != std::string::npos) return;
    slot = at;
    --missing_;
  }

  void at_open_bracket(std::size_t at) {
    const char* const p = text_.data() + at;
    const std::size_t left = text_.size() - at;
    for (int t = 0; t < frame_tag_count; ++t) {
      if (left >= 7 && p[1] == '/' && same_as_lower(p + 2, frame_tag_names[t], 4)) {
        std::size_t i = 6;
        while (i < left && html_space(p[i])) ++i;
        if (i < left && p[i] == '>') note(found_.close[t], at);
      } else if (left >= 5 && same_as_lower(p + 1, frame_tag_names[t], 4)) {
        note(found_.open[t], at);
        if (left >= 6 && p[5] == '>') note(found_.plain[t], at);
      }
    }
  }

  const std::string& text_;
  frame_tag_offsets found_;
  int missing_ = 3 * frame_tag_count;
};

/// Offset just past the start tag of `tag`: the first "<name>" anywhere, else
/// the first "<name" up to its ">", with no "<" before that.
std::size_t start_tag_end(const std::string& document, const frame_tag_offsets& tags,
                          frame_tag tag) {
  const std::string tag_name = frame_tag_names[tag];
  if (tags.plain[tag] != std::string::npos) return tags.plain[tag] + tag_name.size() + 2;
  const std::size_t open = tags.open[tag];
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

/// Offset of the first end tag of `tag`.
std::size_t end_tag_at(const frame_tag_offsets& tags, frame_tag tag) {
  if (tags.close[tag] == std::string::npos) {
    throw html_parse_exception(
        (boost::format("Couldn't find %1% end tag") % frame_tag_names[tag]).str());
  }
  return tags.close[tag];
}

/// Both tags of an element whose tags a page may leave out; false when one is missing.
bool locate_optional(const std::string& document, const frame_tag_offsets& tags, frame_tag tag,
                     std::size_t& begin, std::size_t& end) {
  try {
    begin = start_tag_end(document, tags, tag);
    end = end_tag_at(tags, tag);
    return true;
  } catch (const html_parse_exception&) {
    begin = end = 0;
    return false;
  }
}

}  // namespace

tag_positions html_filter::locate_tags(const std::string& document) {
  tag_positions where;
  const frame_tag_offsets tags = frame_tag_scan(document).run();

  where.body_begin = start_tag_end(document, tags, body_tag);
  // Without its end tag the body ends where the html element does, or with the page.
  where.body_end = tags.close[body_tag] != std::string::npos   ? tags.close[body_tag]
                   : tags.close[html_tag] != std::string::npos ? tags.close[html_tag]
                                                               : document.size();
  where.has_html = locate_optional(document, tags, html_tag, where.html_begin, where.html_end);
  where.has_head = locate_optional(document, tags, head_tag, where.head_begin, where.head_end);
  return where;
}

std::size_t html_filter::part_length(std::size_t begin, std::size_t end) {
  return end >= begin ? end - begin : std::string::npos;
}

std::string html_filter::html_part(const std::string& document, const tag_positions& where) {
  if (!where.has_html) return {};
  return document.substr(where.html_begin, part_length(where.html_begin, where.html_end));
}

std::string html_filter::head_part(const std::string& document, const tag_positions& where) {
  if (!where.has_head) return {};
  return document.substr(where.head_begin, part_length(where.head_begin, where.head_end));
}

std::string html_filter::body_part(const std::string& document, const tag_positions& where) {
  return document.substr(where.body_begin, part_length(where.body_begin, where.body_end));
}
