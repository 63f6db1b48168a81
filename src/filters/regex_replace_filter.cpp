#include "filters/regex_replace_filter.hpp"

#include <cstdlib>
#include <mutex>

#include <boost/algorithm/string/replace.hpp>
#include <quarn/quarn>

const std::string content_placeholder = "[CONTENT]";
const std::string match_guid_placeholder = "[MATCH_GUID]";

namespace {

// One lock for the compilation of every regex filter.
std::mutex& compile_mutex() {
  static std::mutex mutex;
  return mutex;
}

const std::string match_id_alphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

void regex_replace_filter::compile_if_needed() const {
  if (compiled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(compile_mutex());
  // Another thread may have compiled while we waited; never replace an
  // expression that may already be in use.
  if (compiled.load(std::memory_order_relaxed)) return;
  quarn::log(quarn::info, "Compiling filter regex.");
  expression = boost::xpressive::sregex::compile(search_expression);
  compiled.store(true, std::memory_order_release);
}

bool regex_replace_filter::matched(const std::string& document) const {
  compile_if_needed();
  return boost::xpressive::regex_search(document, expression);
}

std::string regex_replace_filter::replace(const std::string& document) const {
  compile_if_needed();

  std::string output;
  bool any_match = false;
  std::size_t p = 0;
  boost::xpressive::smatch what;
  // Each search starts at p as if the text began there.
  while (boost::xpressive::regex_search(document.begin() + static_cast<std::ptrdiff_t>(p),
                                        document.end(), what, expression)) {
    any_match = true;
    const std::string text = what[0].str();
    // The first occurrence of the matched text, which look-ahead can put
    // before the reported match position. An empty text occurs everywhere,
    // so an empty match stays where it was found.
    const std::size_t h = text.empty() ? p + static_cast<std::size_t>(what.position(0))
                                       : document.find(text, p);
    output.append(document, p, h - p);
    p = h + text.size();
    output += expand(text);

    if (text.empty()) {
      // An empty match would be found again at the same place: step one byte on.
      if (p >= document.size()) break;
      output += document[p];
      ++p;
    }
  }

  if (!any_match) return document;
  output.append(document, p, std::string::npos);
  return output;
}

std::string regex_replace_filter::expand(std::string text) const {
  std::string expansion = replace_format;
  if (html_encode_matches) html_encode(text);
  boost::replace_all(expansion, content_placeholder, text);
  if (expansion.find(match_guid_placeholder) != std::string::npos) {
    boost::replace_all(expansion, match_guid_placeholder, random_match_id());
  }
  return expansion;
}

void regex_replace_filter::html_encode(std::string& text) {
  // "&" first, so the entities added after it are not encoded again.
  boost::replace_all(text, "&", "&amp;");
  boost::replace_all(text, "\"", "&quot;");
  boost::replace_all(text, "'", "&apos;");
  boost::replace_all(text, "<", "&lt;");
  boost::replace_all(text, ">", "&gt;");
}

std::string regex_replace_filter::random_match_id() {
  std::string id(16, '0');
  for (char& c : id) c = match_id_alphabet[static_cast<std::size_t>(std::rand()) % 62];
  return id;
}
