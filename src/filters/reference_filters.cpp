/*
 * Applies the settings' filter lists by the direct route: a regex_replace_filter goes through
 * Xpressive's regex_search one match at a time, and other filters go through matched and replace.
 */
#include "filters/reference_filters.hpp"

#include "config/settings.hpp"
#include "filters/regex_replace_filter.hpp"

bool reference_matched(const regex_replace_filter& f, const std::string& document) {
  f.compile_if_needed();
  return boost::xpressive::regex_search(document, f.expression);
}

std::string reference_replace(const regex_replace_filter& f, const std::string& document) {
  f.compile_if_needed();
  std::string output;
  bool any_match = false;
  std::size_t p = 0;
  boost::xpressive::smatch what;
  while (boost::xpressive::regex_search(document.begin() + static_cast<std::ptrdiff_t>(p),
                                        document.end(), what, f.expression)) {
    any_match = true;
    const std::string text = what[0].str();
    // An empty match has no text to find, so its offset comes from the search result, relative to
    // p; a non-empty match is located by finding its text from p.
    const std::size_t h = text.empty() ? p + static_cast<std::size_t>(what.position(0))
                                       : document.find(text, p);
    output.append(document, p, h - p);
    p = h + text.size();
    output += f.expand(text);
    // After an empty match one byte is copied and p steps past it, so the next search starts
    // further on; at the page's end the loop stops.
    if (text.empty()) {
      if (p >= document.size()) break;
      output += document[p];
      ++p;
    }
  }
  if (!any_match) return document;
  output.append(document, p, std::string::npos);
  return output;
}

namespace {

bool run(const filter& f, const std::string& document, std::string& output) {
  if (const auto* regex = dynamic_cast<const regex_replace_filter*>(&f)) {
    if (!reference_matched(*regex, document)) return false;
    output = reference_replace(*regex, document);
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
    if (!f || !run(*f, current, result)) continue;
    if (result != current) changed = true;
    current = result;
  }
  // The append-on-match list runs only when some filter of the first list changed the page; a
  // filter that applies but returns the page unchanged does not count.
  if (!changed) return current;
  for (const auto& g : config.filters_append_on_match) {
    if (g && run(*g, current, result)) current = result;
  }
  return current;
}
