#include "filters/regex_replace_filter.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/algorithm/string/replace.hpp>
#include <quarn/quarn>

#include "filters/engine/filter_budget.hpp"
#include "filters/engine/literal_search.hpp"
#include "filters/filter_observer.hpp"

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

/// Whether an identifier placeholder begins inside one of the copies of `text` in
/// `added`, the expansion of `pieces` around them. When no piece holds a "[", that is
/// the only place one can begin, and a "[" is rare in a match.
bool placeholder_begins_in_text(std::string_view added, const std::vector<std::string>& pieces,
                                std::string_view text) {
  std::size_t copy = pieces[0].size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    for (auto b = text.find('['); b != std::string_view::npos; b = text.find('[', b + 1)) {
      if (added.substr(copy + b).starts_with(match_guid_placeholder)) return true;
    }
    copy += text.size() + pieces[i].size();
  }
  return false;
}

}  // namespace

void regex_replace_filter::compile_if_needed() const {
  if (compiled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(compile_mutex());
  // Another thread may have compiled while we waited; never replace an
  // expression that may already be in use.
  if (compiled.load(std::memory_order_relaxed)) return;
  quarn::log(quarn::info, "Compiling filter regex.");
  engine = std::make_unique<const regex_engine>(search_expression);
  format_pieces.clear();
  std::size_t from = 0;
  for (std::size_t at; (at = replace_format.find(content_placeholder, from)) != std::string::npos;
       from = at + content_placeholder.size()) {
    format_pieces.push_back(replace_format.substr(from, at - from));
  }
  format_pieces.push_back(replace_format.substr(from));
  pieces_hold_bracket = false;
  for (const std::string& piece : format_pieces) {
    if (piece.find('[') != std::string::npos) pieces_hold_bracket = true;
  }
  compiled.store(true, std::memory_order_release);
}

bool regex_replace_filter::matched(const std::string& document) const {
  compile_if_needed();
  filter_budget_scope budget;
  regex_engine::cursor state;
  return engine->search(document, 0, state).has_value();
}

std::string regex_replace_filter::replace(const std::string& document) const {
  std::string output;
  if (!apply(document, output)) return document;
  return output;
}

bool regex_replace_filter::apply(const std::string& document, std::string& output) const {
  // Reports to nobody: the proxy's pass compiles to the plain loop.
  return apply_reporting(document, output,
                         [](std::size_t, std::size_t, std::size_t, std::size_t) {});
}

bool regex_replace_filter::apply_observed(const std::string& document, std::string& output,
                                          match_observer& observer) const {
  return apply_reporting(document, output,
                         [&observer](std::size_t position, std::size_t length,
                                     std::size_t output_position, std::size_t output_length) {
                           observer.replaced(position, length, output_position, output_length);
                         });
}

template <class Report>
bool regex_replace_filter::apply_reporting(const std::string& document, std::string& result,
                                           Report report) const {
  compile_if_needed();
  filter_budget_scope budget;
  regex_engine::cursor state;

  std::optional<match_span> found = engine->search(document, 0, state);
  if (!found) return false;

  // Written in place: the caller's string keeps its capacity from page to page.
  std::string& output = result;
  output.clear();
  output.reserve(document.size() + document.size() / 4);
  std::size_t p = 0;
  // Each search starts at p as if the text began there.
  for (; found; found = engine->search(document, p, state)) {
    const std::string_view text(document.data() + found->position, found->length);
    // The first occurrence of the matched text, which look-ahead can put
    // before the reported match position. For an expression without them
    // (regex_engine::linear) it is the match itself: an earlier copy would be
    // an earlier match. An empty text occurs everywhere, so an empty match stays
    // where it was found.
    const std::size_t h = engine->linear() || text.empty()
                              ? found->position
                              : document.find(text.data(), p, text.size());
    output.append(document, p, h - p);
    p = h + text.size();
    const std::size_t expansion_at = output.size();
    append_expansion(output, text);
    report(h, text.size(), expansion_at, output.size() - expansion_at);

    if (text.empty()) {
      // An empty match would be found again at the same place: step one byte on.
      if (p >= document.size()) break;
      output += document[p];
      ++p;
    }
  }
  output.append(document, p, std::string::npos);
  return true;
}

void regex_replace_filter::append_expansion(std::string& output, std::string_view text) const {
  if (!html_encode_matches) {
    // The template's pieces around the matched text, unless an identifier
    // placeholder shows up in the result: then the general way below.
    const std::size_t mark = output.size();
    for (std::size_t i = 0; i < format_pieces.size(); ++i) {
      if (i) output.append(text);
      output += format_pieces[i];
    }
    const std::string_view added(output.data() + mark, output.size() - mark);
    if (pieces_hold_bracket ? find_literal(added, 0, match_guid_placeholder) == std::string::npos
                            : !placeholder_begins_in_text(added, format_pieces, text)) {
      return;
    }
    output.resize(mark);
  }
  output += expand(std::string(text));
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
