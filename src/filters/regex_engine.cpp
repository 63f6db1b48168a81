#include "filters/regex_engine.hpp"

#include <re2/re2.h>

#include "filters/filter_budget.hpp"
#include "filters/pattern_translation.hpp"

namespace {

// Room for the lazy DFA of a long expression, shared by every thread.
constexpr std::int64_t re2_memory = 64 << 20;

}  // namespace

std::unique_ptr<re2::RE2> compile_linear_engine(const std::string& re2_syntax) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);  // bytes are bytes
  options.set_dot_nl(true);                                 // as Xpressive's "."
  options.set_case_sensitive(true);
  options.set_longest_match(false);  // leftmost-first, as a backtracking search
  options.set_never_capture(true);   // only the whole match is used
  options.set_log_errors(false);
  options.set_max_mem(re2_memory);
  auto compiled = std::make_unique<re2::RE2>(re2_syntax, options);
  if (!compiled->ok()) return nullptr;
  return compiled;
}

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
void charge(regex_engine::cursor& state, std::size_t bytes) {
  state.bytes_since_clock += bytes;
  if (++state.searches_since_clock >= 64 || state.bytes_since_clock >= (std::size_t{64} << 20)) {
    state.searches_since_clock = state.bytes_since_clock = 0;
    filter_budget_scope::check_cpu();
  }
}

}  // namespace

regex_engine::regex_engine(const std::string& pattern) {
  // Xpressive first: its verdict on the syntax is the one that counts.
  budgeted_ = boost::xpressive::basic_regex<budgeted_iterator>::compile(pattern);
  if (uses_leading_repeat_skip(budgeted_)) return;
  if (auto translated = translate_for_linear_engine(pattern)) {
    fast_ = compile_linear_engine(translated->re2_syntax);
    if (fast_) {
      gate_ = literal_gate(translated->required_literals);
      starts_ = literal_gate(translated->required_prefixes);
      walker_ = backtracking_matcher::compile(translated->re2_syntax);
    }
  }
}

regex_engine::~regex_engine() = default;

std::optional<match_span> regex_engine::search(const std::string& document, std::size_t from,
                                               cursor& state) const {
  if (from > document.size()) return std::nullopt;
  if (fast_) {
    // No match starts before the first place a match could begin, and
    // without anchors or look-behind the text before it cannot matter.
    std::size_t at = starts_.next_occurrence(document, from, state.starts);
    if (at == std::string::npos) return std::nullopt;
    const re2::StringPiece text(document.data(), document.size());
    re2::StringPiece found;
    auto span = [&] {
      return match_span{static_cast<std::size_t>(found.data() - document.data()), found.size()};
    };
    if (starts_.active()) {
      // Try the first few places a match can begin, anchored: that needs no
      // backward pass to find the start and stops where the attempt dies. The
      // first place with a match is where the leftmost match begins. A few
      // only, so a page of long failing attempts costs a few passes at most.
      for (int tries = 0; tries < anchored_tries && at != std::string::npos; ++tries) {
        charge(state, document.size() - at);
        std::size_t end = 0;
        const auto walked = walker_ ? walker_->match_at(document, at, end)
                                    : backtracking_matcher::outcome::gave_up;
        if (walked == backtracking_matcher::outcome::matched) return match_span{at, end - at};
        if (walked == backtracking_matcher::outcome::gave_up &&
            fast_->Match(text, at, document.size(), re2::RE2::ANCHOR_START, &found, 1)) {
          return span();
        }
        at = starts_.next_occurrence(document, at + 1, state.starts);
      }
      if (at == std::string::npos) return std::nullopt;
    }
    // An unanchored pass that finds nothing runs to the end of the page: first
    // prove that a match can still occur. (Checked this late, a page of widgets
    // that match where they begin is never scanned for the gate's literals.)
    if (!gate_.may_match(document, at, state.gate)) return std::nullopt;
    charge(state, document.size() - at);
    if (!fast_->Match(text, at, document.size(), re2::RE2::UNANCHORED, &found, 1)) {
      return std::nullopt;
    }
    return span();
  }

  const char* const base = document.data();
  boost::xpressive::match_results<budgeted_iterator> what;
  if (!boost::xpressive::regex_search(budgeted_iterator(base + from),
                                      budgeted_iterator(base + document.size()), what,
                                      budgeted_)) {
    return std::nullopt;
  }
  return match_span{static_cast<std::size_t>(what[0].first.base() - base),
                    static_cast<std::size_t>(what[0].second.base() - what[0].first.base())};
}
