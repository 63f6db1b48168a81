#include "filters/engine/pattern_translation.hpp"

#include <algorithm>

namespace {

// Largest counted repetition the linear engine accepts.
constexpr unsigned max_repeat = 1000;
// Bounds on the literal sets kept while translating.
constexpr std::size_t max_literal_set = 16;
constexpr std::size_t max_literal_length = 64;
// Each prefix costs one scan per page: keep the set small.
constexpr std::size_t max_prefix_set = 4;

using literal_set = std::vector<std::string>;

/// How useful a necessary-factor set is for a pre-check: long factors are
/// rare in pages, and each extra factor costs one more scan.
double usefulness(const literal_set& set) {
  if (set.empty()) return 0;
  std::size_t shortest = max_literal_length;
  for (const auto& s : set) shortest = std::min(shortest, s.size());
  if (shortest == 0) return 0;
  return static_cast<double>(std::min<std::size_t>(shortest, 8)) / static_cast<double>(set.size()) +
         static_cast<double>(shortest) / 1000.0;
}

void keep_better(literal_set& best, const literal_set& candidate) {
  if (usefulness(candidate) > usefulness(best)) best = candidate;
}

void add_unique(literal_set& set, const literal_set& more) {
  for (const auto& s : more) {
    if (std::find(set.begin(), set.end(), s) == set.end()) set.push_back(s);
  }
}

/// What is known about the strings a sub-expression matches.
struct literal_facts {
  bool exact = false;  ///< `strings` is the whole language of the sub-expression
  literal_set strings; ///< exact: the language; otherwise a necessary-factor set (empty: unknown)
  std::vector<literal_set> options;  ///< other necessary-factor sets, for alternations to share
};

constexpr std::size_t max_options = 32;

void add_option(std::vector<literal_set>& options, const literal_set& set) {
  if (usefulness(set) > 0 && options.size() < max_options &&
      std::find(options.begin(), options.end(), set) == options.end()) {
    options.push_back(set);
  }
}

/// The necessary-factor sets a sub-expression offers.
std::vector<literal_set> options_of(const literal_facts& facts) {
  std::vector<literal_set> options = facts.options;
  add_option(options, facts.strings);
  return options;
}

/// How many strings of `set` are not in `others` yet.
std::size_t new_strings(const literal_set& set, const literal_set& others) {
  std::size_t n = 0;
  for (const auto& s : set) {
    if (std::find(others.begin(), others.end(), s) == others.end()) ++n;
  }
  return n;
}

/// A translated sub-expression.
struct piece {
  /// Its tree: a sequence is an alternatives node of one branch.
  expression_node node;
  bool nullable = false;  ///< can match the empty string
  literal_facts facts;
  literal_set prefixes;   ///< every match begins with one of these; empty: unknown
};

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// ASCII punctuation that both dialects read as itself after a backslash.
/// "\<" and "\>" are word assertions in Xpressive, so they are not here.
bool is_plain_escape(unsigned char c) {
  return c > 0x20 && c < 0x7f && !is_alnum(c) && c != '<' && c != '>';
}

/// Recursive-descent translator over the allow-listed syntax. Any other
/// construct makes it give up (`ok` false).
class translator {
 public:
  explicit translator(const std::string& pattern) : p_(pattern) {}

  std::optional<linear_pattern> run() {
    piece whole = alternation(0);
    if (!ok_ || at_ != p_.size()) return std::nullopt;
    linear_pattern out;
    out.tree = std::move(whole.node);
    if (!whole.nullable) {
      const literal_set& set = whole.facts.strings;
      std::size_t shortest = max_literal_length;
      for (const auto& s : set) shortest = std::min(shortest, s.size());
      // Single bytes are everywhere in a page: not worth a scan.
      if (!set.empty() && shortest >= 2) out.required_literals = set;
      std::size_t shortest_prefix = max_literal_length;
      for (const auto& s : whole.prefixes) shortest_prefix = std::min(shortest_prefix, s.size());
      if (!whole.prefixes.empty() && shortest_prefix >= 2) out.required_prefixes = whole.prefixes;
    }
    return out;
  }

 private:
  bool more() const { return ok_ && at_ < p_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(p_[at_]); }
  piece fail() {
    ok_ = false;
    return {};
  }

  piece alternation(int depth) {
    if (depth > 100) return fail();
    std::vector<piece> branches;
    branches.push_back(sequence(depth));
    while (more() && peek() == '|') {
      ++at_;
      branches.push_back(sequence(depth));
    }
    if (!ok_) return {};
    if (branches.size() == 1) return branches.front();

    piece out;
    out.node.kind = expression_node::alternatives;
    bool all_exact = true;
    bool all_known = true;
    bool prefixes_known = true;
    literal_set prefix_union;
    literal_set exact_union;
    literal_set required_union;
    for (std::size_t i = 0; i < branches.size(); ++i) {
      piece& b = branches[i];
      out.node.branches.push_back(std::move(b.node.branches.front()));
      out.nullable = out.nullable || b.nullable;
      if (b.facts.exact) {
        add_unique(exact_union, b.facts.strings);
      } else {
        all_exact = false;
      }
      if (b.facts.strings.empty() || b.nullable) all_known = false;
      add_unique(required_union, b.facts.strings);
      if (b.prefixes.empty()) prefixes_known = false;
      add_unique(prefix_union, b.prefixes);
    }
    if (prefixes_known && prefix_union.size() <= max_prefix_set) out.prefixes = prefix_union;
    if (all_exact && exact_union.size() <= max_literal_set) {
      out.facts = {true, exact_union, {}};
    } else if (all_known) {
      // Let each branch take the set that adds the fewest new strings to what
      // the other branches need anyway: fewer literals, fewer scans.
      std::vector<literal_set> picks;
      for (const piece& b : branches) picks.push_back(b.facts.strings);
      for (std::size_t i = 0; i < branches.size(); ++i) {
        literal_set others;
        for (std::size_t j = 0; j < branches.size(); ++j) {
          if (j != i) add_unique(others, picks[j]);
        }
        for (const literal_set& option : options_of(branches[i].facts)) {
          const std::size_t added = new_strings(option, others);
          const std::size_t current = new_strings(picks[i], others);
          if (added < current || (added == current && usefulness(option) > usefulness(picks[i]))) {
            picks[i] = option;
          }
        }
      }
      literal_set chosen;
      for (const auto& pick : picks) add_unique(chosen, pick);
      if (chosen.size() <= max_literal_set) out.facts = {false, chosen, {}};
    }
    return out;
  }

  piece sequence(int depth) {
    piece out;
    out.node.kind = expression_node::alternatives;
    out.node.branches.emplace_back();
    out.nullable = true;
    // Exact strings of the run of exact pieces seen last, and the best
    // necessary-factor set found so far.
    literal_set run{std::string()};
    literal_set best;
    std::vector<literal_set> options;
    bool all_exact = true;
    // The leading exact strings, while the set stays small.
    literal_set lead{std::string()};
    bool lead_open = true;
    while (more() && peek() != '|' && peek() != ')') {
      piece item = quantified(depth);
      if (!ok_) return {};
      if (lead_open) {
        if (item.facts.exact && !item.facts.strings.empty() &&
            lead.size() * item.facts.strings.size() <= max_prefix_set) {
          literal_set longer;
          for (const auto& a : lead) {
            for (const auto& b : item.facts.strings) longer.push_back(a + b);
          }
          lead = std::move(longer);
        } else {
          lead_open = false;
          if (lead.size() == 1 && lead.front().empty()) {
            out.prefixes = item.prefixes;  // nothing exact before it: its own prefixes
          } else {
            out.prefixes = lead;
          }
        }
      }
      out.nullable = out.nullable && item.nullable;
      out.node.branches.front().push_back(std::move(item.node));
      if (item.facts.exact && !item.facts.strings.empty()) {
        literal_set joined;
        bool fits = run.size() * item.facts.strings.size() <= max_literal_set;
        for (const auto& a : run) {
          for (const auto& b : item.facts.strings) {
            if (a.size() + b.size() > max_literal_length) fits = false;
            if (fits) joined.push_back(a + b);
          }
        }
        if (fits) {
          keep_better(best, run);
          add_option(options, run);
          run = std::move(joined);
          continue;
        }
        keep_better(best, run);
        add_option(options, run);
        run = item.facts.strings;
        all_exact = false;
        continue;
      }
      all_exact = false;
      keep_better(best, run);
      add_option(options, run);
      keep_better(best, item.facts.strings);
      for (const auto& option : options_of(item.facts)) add_option(options, option);
      run = {std::string()};
    }
    if (lead_open && !(lead.size() == 1 && lead.front().empty())) out.prefixes = lead;
    // A start that may be empty tells nothing.
    if (std::any_of(out.prefixes.begin(), out.prefixes.end(),
                    [](const std::string& s) { return s.empty(); })) {
      out.prefixes.clear();
    }
    if (all_exact) {
      out.facts = {true, run, {}};
    } else {
      keep_better(best, run);
      add_option(options, run);
      out.facts = {false, best, options};
    }
    return out;
  }

  piece quantified(int depth) {
    piece item = atom(depth);
    if (!more()) return item;
    unsigned min = 1, max = 1;
    const unsigned char q = peek();
    if (q == '*') {
      min = 0, max = 0;
      ++at_;
    } else if (q == '+') {
      min = 1, max = 0;
      ++at_;
    } else if (q == '?') {
      min = 0, max = 1;
      ++at_;
    } else if (q == '{') {
      if (!counted(min, max)) return fail();
    } else {
      return item;
    }
    bool lazy = false;
    if (more() && peek() == '?') {
      lazy = true;
      ++at_;
    }
    // A quantifier after a quantifier, and repetition of something that can
    // match nothing, are where the dialects' rules differ or get murky.
    if (more() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) return fail();
    if (item.nullable) return fail();

    piece out;
    out.node.kind = expression_node::repeat;
    out.node.repeated.push_back(std::move(item.node));
    out.node.min = min;
    out.node.max = max;
    out.node.lazy = lazy;
    out.nullable = min == 0;
    if (min > 0) {
      // At least one copy: whatever the item must contain, the repeat must too,
      // and it begins as the item does.
      out.facts = {false, item.facts.strings, item.facts.options};
      out.prefixes = item.prefixes;
    }
    return out;
  }

  /// "{n}", "{n,}" or "{n,m}" with plain digits; max 0 stands for no limit.
  bool counted(unsigned& min, unsigned& max) {
    ++at_;  // '{'
    auto number = [&](unsigned& value) {
      const std::size_t start = at_;
      value = 0;
      while (more() && peek() >= '0' && peek() <= '9' && at_ - start < 5) {
        value = value * 10 + (peek() - '0');
        ++at_;
      }
      return at_ > start && !(more() && peek() >= '0' && peek() <= '9');
    };
    if (!number(min)) return false;
    if (!more()) return false;
    if (peek() == '}') {
      ++at_;
      max = min;
      return min > 0 && min <= max_repeat;
    }
    if (peek() != ',') return false;
    ++at_;
    if (more() && peek() == '}') {
      ++at_;
      max = 0;
      return min <= max_repeat;
    }
    if (!number(max) || !more() || peek() != '}') return false;
    ++at_;
    return max > 0 && min <= max && max <= max_repeat;
  }

  piece literal(unsigned char c) {
    piece out;
    out.node.members[c] = true;
    out.facts = {true, {std::string(1, static_cast<char>(c))}, {}};
    out.prefixes = out.facts.strings;
    return out;
  }

  piece atom(int depth) {
    const unsigned char c = peek();
    switch (c) {
      case '(': {
        ++at_;
        if (more() && peek() == '?') {
          if (at_ + 1 < p_.size() && p_[at_ + 1] == ':') {
            at_ += 2;
          } else {
            return fail();
          }
        }
        piece inner = alternation(depth + 1);
        if (!more() || peek() != ')') return fail();
        ++at_;
        return inner;
      }
      case '.': {
        ++at_;
        piece out;
        out.node.members.fill(true);
        return out;
      }
      case '[':
        return char_set();
      case '\\': {
        ++at_;
        if (!more() || !is_plain_escape(peek())) return fail();
        return literal(static_cast<unsigned char>(p_[at_++]));
      }
      case '^': case '$': case '*': case '+': case '?': case '{': case '}': case ']': case ')':
      case '|':
        return fail();
      default:
        ++at_;
        return literal(c);
    }
  }

  /// A set of literal bytes and ASCII ranges, maybe negated.
  piece char_set() {
    ++at_;  // '['
    piece out;
    bool negated = false;
    if (more() && peek() == '^') {
      negated = true;
      ++at_;
    }
    if (!more() || peek() == ']') return fail();
    while (more() && peek() != ']') {
      unsigned char first = peek();
      if (first == '[' || first == '-') return fail();
      bool plain = true;
      if (first == '\\') {
        ++at_;
        if (!more() || !is_plain_escape(peek())) return fail();
        first = peek();
        plain = false;
      }
      ++at_;
      if (more() && peek() == '-') {
        // Only "x-y" between plain printable ASCII bytes.
        if (!plain || at_ + 1 >= p_.size()) return fail();
        const auto last = static_cast<unsigned char>(p_[at_ + 1]);
        auto printable_plain = [](unsigned char b) {
          return b >= 0x20 && b < 0x7f && b != ']' && b != '\\' && b != '[' && b != '-' && b != '^';
        };
        if (!printable_plain(first) || !printable_plain(last) || first > last) return fail();
        at_ += 2;
        for (unsigned b = first; b <= last; ++b) out.node.members[b] = true;
        continue;
      }
      out.node.members[first] = true;
    }
    if (!more()) return fail();
    ++at_;  // ']'
    if (negated) {
      for (bool& member : out.node.members) member = !member;
    }
    return out;
  }

  const std::string& p_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::optional<linear_pattern> translate_for_linear_engine(const std::string& pattern) {
  return translator(pattern).run();
}
