#include "filters/engine/regex_engine.hpp"

#include <boost/xpressive/xpressive_dynamic.hpp>
#include <re2/re2.h>

#include "filters/engine/backtracking_matcher.hpp"
#include "filters/engine/budgeted_iterator.hpp"
#include "filters/engine/linear_engine.hpp"
#include "filters/engine/literal_search.hpp"
#include "filters/engine/pattern_translation.hpp"

namespace {

// Room for the lazy DFA of a long expression, shared by every thread.
constexpr std::int64_t re2_memory = 64 << 20;

}  // namespace

std::unique_ptr<re2::RE2> compile_linear_engine(const expression_node& tree) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);  // bytes are bytes
  options.set_dot_nl(true);                                 // as Xpressive's "."
  options.set_case_sensitive(true);
  options.set_longest_match(false);  // leftmost-first, as a backtracking search
  options.set_never_capture(true);   // only the whole match is used
  options.set_log_errors(false);
  options.set_max_mem(re2_memory);
  auto compiled = std::make_unique<re2::RE2>(re2_syntax(tree), options);
  if (!compiled->ok()) return nullptr;
  return compiled;
}

struct regex_engine::engines {
  boost::xpressive::basic_regex<budgeted_iterator> budgeted;
  /// RE2, when it reads the expression as Xpressive does.
  std::unique_ptr<re2::RE2> fast;
  /// The same expression for the tries at a place a match can begin, where it
  /// outruns the DFA; null when it cannot take the expression.
  std::unique_ptr<const backtracking_matcher> walker;
  /// Literals every match holds.
  literal_gate gate;
  /// Literals every match begins with: the search starts at the first of them.
  literal_gate starts;
};

struct regex_engine::cursor::state {
  literal_gate::cursor gate;
  literal_gate::cursor starts;
  std::size_t searches_since_clock = 0;  ///< RE2 searches since the CPU clock was read
  std::size_t bytes_since_clock = 0;     ///< bytes those searches may have scanned
};

regex_engine::cursor::cursor() : state_(std::make_unique<state>()) {}
regex_engine::cursor::~cursor() = default;

namespace {

/// Xpressive starts the next try of a search where a leading greedy repeat of
/// one byte stopped. Its compiler also marks the first such repeat of each
/// alternative as leading, and those then move the start too: such searches
/// can pass over a match. Those expressions stay with Xpressive, which is
/// the reference even where it skips.
bool uses_leading_repeat_skip(const boost::xpressive::basic_regex<budgeted_iterator>& compiled) {
  using namespace boost::xpressive::detail;
  const auto impl = core_access<budgeted_iterator>::get_regex_impl(compiled);
  return impl && impl->finder_ &&
         dynamic_cast<const leading_simple_repeat_finder<budgeted_iterator>*>(impl->finder_.get());
}

// Anchored attempts per search before one unanchored pass takes over.
constexpr int anchored_tries = 4;

/// Each RE2 call is linear, but a page can make each of many calls run to
/// its end before settling on a nearby match: the page's CPU budget ends
/// that. The clock is read only now and then, by the bytes calls may scan.
template <class State>
void charge(State& state, std::size_t bytes) {
  state.bytes_since_clock += bytes;
  if (++state.searches_since_clock >= 64 || state.bytes_since_clock >= (std::size_t{64} << 20)) {
    state.searches_since_clock = state.bytes_since_clock = 0;
    filter_budget_scope::check_cpu();
  }
}

}  // namespace

regex_engine::regex_engine(const std::string& pattern) {
  auto chosen = std::make_unique<engines>();
  try {
    chosen->budgeted = boost::xpressive::basic_regex<budgeted_iterator>::compile(pattern);
  } catch (const boost::xpressive::regex_error& reason) {
    throw invalid_expression(reason);
  }
  if (!uses_leading_repeat_skip(chosen->budgeted)) {
    if (auto translated = translate_for_linear_engine(pattern)) {
      chosen->fast = compile_linear_engine(translated->tree);
      if (chosen->fast) {
        chosen->gate = literal_gate(translated->required_literals);
        chosen->starts = literal_gate(translated->required_prefixes);
        chosen->walker = backtracking_matcher::compile(translated->tree);
      }
    }
  }
  engines_ = std::move(chosen);
}

regex_engine::~regex_engine() = default;

bool regex_engine::linear() const { return engines_->fast != nullptr; }

std::optional<match_span> regex_engine::search(const std::string& document, std::size_t from,
                                               cursor& position) const {
  if (from > document.size()) return std::nullopt;
  const engines& e = *engines_;
  cursor::state& state = *position.state_;
  if (e.fast) {
    // No match starts before the first place a match could begin, and
    // without anchors or look-behind the text before it cannot matter.
    std::size_t at = e.starts.next_occurrence(document, from, state.starts);
    if (at == std::string::npos) return std::nullopt;
    const re2::StringPiece text(document.data(), document.size());
    re2::StringPiece found;
    auto span = [&] {
      return match_span{static_cast<std::size_t>(found.data() - document.data()), found.size()};
    };
    if (e.starts.active()) {
      // Try the first few places a match can begin, anchored: that needs no
      // backward pass to find the start and stops where the attempt dies. The
      // first place with a match is where the leftmost match begins. A few
      // only, so a page of long failing attempts costs a few passes at most.
      for (int tries = 0; tries < anchored_tries && at != std::string::npos; ++tries) {
        charge(state, document.size() - at);
        std::size_t end = 0;
        const auto walked = e.walker ? e.walker->match_at(document, at, end)
                                     : backtracking_matcher::outcome::gave_up;
        if (walked == backtracking_matcher::outcome::matched) return match_span{at, end - at};
        if (walked == backtracking_matcher::outcome::gave_up &&
            e.fast->Match(text, at, document.size(), re2::RE2::ANCHOR_START, &found, 1)) {
          return span();
        }
        at = e.starts.next_occurrence(document, at + 1, state.starts);
      }
      if (at == std::string::npos) return std::nullopt;
    }
    // An unanchored pass that finds nothing runs to the end of the page: first
    // prove that a match can still occur. (Checked this late, a page of widgets
    // that match where they begin is never scanned for the gate's literals.)
    if (!e.gate.may_match(document, at, state.gate)) return std::nullopt;
    charge(state, document.size() - at);
    if (!e.fast->Match(text, at, document.size(), re2::RE2::UNANCHORED, &found, 1)) {
      return std::nullopt;
    }
    return span();
  }

  const char* const base = document.data();
  boost::xpressive::match_results<budgeted_iterator> what;
  if (!boost::xpressive::regex_search(budgeted_iterator(base + from),
                                      budgeted_iterator(base + document.size()), what,
                                      e.budgeted)) {
    return std::nullopt;
  }
  return match_span{static_cast<std::size_t>(what[0].first.base() - base),
                    static_cast<std::size_t>(what[0].second.base() - what[0].first.base())};
}
