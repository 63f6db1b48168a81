#include "filters/regex_replacement.hpp"

#include <optional>

#include <quarn/quarn>

#include "filters/engine/filter_budget.hpp"
#include "filters/engine/literal_search.hpp"
#include "filters/filter_observer.hpp"
#include "filters/regex_replace_filter.hpp"

namespace {

/// Logs the compilation before it starts, so a failing one is logged too.
const std::string& announced(const std::string& expression) {
  quarn::log(quarn::info, "Compiling filter regex.");
  return expression;
}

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

regex_replacement::regex_replacement(const regex_replace_filter& definition)
    : definition_(definition), engine_(announced(definition.search_expression)) {
  const std::string& format = definition.replace_format;
  std::size_t from = 0;
  for (std::size_t at; (at = format.find(content_placeholder, from)) != std::string::npos;
       from = at + content_placeholder.size()) {
    format_pieces_.push_back(format.substr(from, at - from));
  }
  format_pieces_.push_back(format.substr(from));
  for (const std::string& piece : format_pieces_) {
    if (piece.find('[') != std::string::npos) pieces_hold_bracket_ = true;
  }
}

bool regex_replacement::matched(const std::string& document) const {
  filter_budget_scope budget;
  regex_engine::cursor state;
  return engine_.search(document, 0, state).has_value();
}

std::string regex_replacement::replace(const std::string& document) const {
  std::string output;
  if (!apply(document, output)) return document;
  return output;
}

bool regex_replacement::apply(const std::string& document, std::string& output) const {
  // Reports to nobody: the proxy's pass compiles to the plain loop.
  return apply_reporting(document, output,
                         [](std::size_t, std::size_t, std::size_t, std::size_t) {});
}

bool regex_replacement::apply_observed(const std::string& document, std::string& output,
                                          match_observer& observer) const {
  return apply_reporting(document, output,
                         [&observer](std::size_t position, std::size_t length,
                                     std::size_t output_position, std::size_t output_length) {
                           observer.replaced(position, length, output_position, output_length);
                         });
}

template <class Report>
bool regex_replacement::apply_reporting(const std::string& document, std::string& result,
                                           Report report) const {
  filter_budget_scope budget;
  regex_engine::cursor state;

  std::optional<match_span> found = engine_.search(document, 0, state);
  if (!found) return false;

  // Written in place: the caller's string keeps its capacity from page to page.
  std::string& output = result;
  output.clear();
  output.reserve(document.size() + document.size() / 4);
  std::size_t p = 0;
  // Each search starts at p as if the text began there.
  for (; found; found = engine_.search(document, p, state)) {
    const std::string_view text(document.data() + found->position, found->length);
    // The first occurrence of the matched text, which look-ahead can put
    // before the reported match position. For an expression without them
    // (regex_engine::linear) it is the match itself: an earlier copy would be
    // an earlier match. An empty text occurs everywhere, so an empty match stays
    // where it was found.
    const std::size_t h = engine_.linear() || text.empty()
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

void regex_replacement::append_expansion(std::string& output, std::string_view text) const {
  if (!definition_.html_encode_matches) {
    // The template's pieces around the matched text, unless an identifier
    // placeholder shows up in the result: then the general way below.
    const std::size_t mark = output.size();
    for (std::size_t i = 0; i < format_pieces_.size(); ++i) {
      if (i) output.append(text);
      output += format_pieces_[i];
    }
    const std::string_view added(output.data() + mark, output.size() - mark);
    if (pieces_hold_bracket_ ? find_literal(added, 0, match_guid_placeholder) == std::string::npos
                            : !placeholder_begins_in_text(added, format_pieces_, text)) {
      return;
    }
    output.resize(mark);
  }
  output += definition_.expand(std::string(text));
}

std::string regex_replacement::name() const { return definition_.name(); }

std::string regex_replacement::summary(std::size_t limit) const {
  return definition_.summary(limit);
}

std::string regex_replacement::description_html() const { return definition_.description_html(); }

std::optional<std::string> regex_replacement::problem() const { return std::nullopt; }

// The definition's page operations and its `compiled` are written here, beside the form
// that carries them out: regex_replace_filter.cpp holds only what config.xml holds and
// what it says about itself, and depends on nothing of the compiled form.

bool regex_replace_filter::matched(const std::string& document) const {
  return regex_replacement(*this).matched(document);
}

std::string regex_replace_filter::replace(const std::string& document) const {
  return regex_replacement(*this).replace(document);
}

bool regex_replace_filter::apply(const std::string& document, std::string& output) const {
  return regex_replacement(*this).apply(document, output);
}

bool regex_replace_filter::apply_observed(const std::string& document, std::string& output,
                                          match_observer& observer) const {
  return regex_replacement(*this).apply_observed(document, output, observer);
}

std::shared_ptr<const filter> regex_replace_filter::compiled() const {
  return std::make_shared<const regex_replacement>(*this);
}
