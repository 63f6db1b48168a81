#include "filters/backtracking_matcher.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "filters/byte_compare.hpp"
#include "filters/literal_search.hpp"

namespace {

using byte_set = std::array<bool, 256>;

std::size_t members_of(const byte_set& set) {
  return static_cast<std::size_t>(std::count(set.begin(), set.end(), true));
}

/// The first byte whose membership is `member`.
unsigned char first_with(const byte_set& set, bool member) {
  return static_cast<unsigned char>(std::find(set.begin(), set.end(), member) - set.begin());
}

}  // namespace

struct backtracking_matcher::node {
  enum kind_t { accept, bytes, repeat, either } kind = accept;
  std::string text;                   ///< bytes: the literal
  byte_set members{};                 ///< repeat: the bytes it repeats
  bool takes_all = false;             ///< repeat: every byte is a member
  int only_outsider = -1;             ///< repeat: the one byte that is not a member, if so
  unsigned min = 1, max = 1;          ///< repeat: max 0 for no limit
  bool lazy = false;                  ///< repeat
  std::vector<std::size_t> branches;  ///< either: each alternative's first node
  std::size_t next = 0;               ///< what follows (bytes, repeat)

  // What a match from this node can begin with.
  byte_set first{};
  bool nullable = false;  ///< can reach the end without reading a byte
  int only_first = -1;    ///< the one byte it must begin with, if so
};

namespace {

/// The largest expression taken: the match recurses once per node on a path.
constexpr std::size_t max_nodes = 2000;

/// One item of the parsed expression: a byte set with its repeat counts, or a
/// group of alternatives.
struct term {
  bool group = false;
  byte_set members{};
  unsigned min = 1, max = 1;
  bool lazy = false;
  std::vector<std::vector<term>> branches;

  bool single_byte() const {
    return !group && min == 1 && max == 1 && members_of(members) == 1;
  }
  unsigned char the_byte() const { return first_with(members, true); }
};

using sequence = std::vector<term>;

/// Reads the linear engine's syntax as pattern_translation writes it: bytes as
/// letters, digits or "\xHH", "(?s:.)", sets of those with ranges, "(?:...)"
/// groups, "|" and the quantifiers.
class parser {
 public:
  explicit parser(std::string_view p) : p_(p) {}

  bool whole(std::vector<sequence>& out) {
    if (!alternation(out, 0)) return false;
    return at_ == p_.size();
  }

 private:
  bool more() const { return at_ < p_.size(); }
  bool next_is(std::string_view s) const { return p_.substr(at_, s.size()) == s; }

  bool alternation(std::vector<sequence>& out, int depth) {
    if (depth > 100) return false;
    out.emplace_back();
    if (!items(out.back(), depth)) return false;
    while (more() && p_[at_] == '|') {
      ++at_;
      out.emplace_back();
      if (!items(out.back(), depth)) return false;
    }
    return true;
  }

  bool items(sequence& out, int depth) {
    while (more() && p_[at_] != '|' && p_[at_] != ')') {
      term t;
      if (!item(t, depth)) return false;
      if (!quantifier(t)) return false;
      out.push_back(std::move(t));
    }
    return true;
  }

  bool item(term& t, int depth) {
    if (next_is("(?s:.)")) {
      at_ += 6;
      t.members.fill(true);
      return true;
    }
    if (next_is("(?:")) {
      at_ += 3;
      std::vector<sequence> inner;
      if (!alternation(inner, depth + 1) || !more() || p_[at_] != ')') return false;
      ++at_;
      // A group of one alternative of one item is that item.
      if (inner.size() == 1 && inner.front().size() == 1) {
        t = std::move(inner.front().front());
        return true;
      }
      t.group = true;
      t.branches = std::move(inner);
      return true;
    }
    if (more() && p_[at_] == '[') return set(t);
    unsigned char c;
    if (!byte(c)) return false;
    t.members[c] = true;
    return true;
  }

  bool byte(unsigned char& c) {
    if (!more()) return false;
    const unsigned char b = static_cast<unsigned char>(p_[at_]);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) {
      c = b;
      ++at_;
      return true;
    }
    if (!next_is("\\x") || at_ + 4 > p_.size()) return false;
    unsigned value = 0;
    for (std::size_t i = at_ + 2; i < at_ + 4; ++i) {
      const char h = p_[i];
      value <<= 4;
      if (h >= '0' && h <= '9') value |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') value |= static_cast<unsigned>(h - 'a' + 10);
      else return false;
    }
    c = static_cast<unsigned char>(value);
    at_ += 4;
    return true;
  }

  bool set(term& t) {
    ++at_;  // '['
    bool negated = false;
    if (more() && p_[at_] == '^') {
      negated = true;
      ++at_;
    }
    while (more() && p_[at_] != ']') {
      unsigned char low, high;
      if (!byte(low)) return false;
      high = low;
      if (more() && p_[at_] == '-') {
        ++at_;
        if (!byte(high) || high < low) return false;
      }
      for (unsigned c = low; c <= high; ++c) t.members[c] = true;
    }
    if (!more()) return false;
    ++at_;  // ']'
    if (negated) {
      for (bool& member : t.members) member = !member;
    }
    return true;
  }

  bool quantifier(term& t) {
    if (!more()) return true;
    unsigned min, max;
    const char q = p_[at_];
    if (q == '*') min = 0, max = 0, ++at_;
    else if (q == '+') min = 1, max = 0, ++at_;
    else if (q == '?') min = 0, max = 1, ++at_;
    else if (q == '{') {
      if (!counted(min, max)) return false;
    } else {
      return true;
    }
    bool lazy = false;
    if (more() && p_[at_] == '?') {
      lazy = true;
      ++at_;
    }
    // Only repeats of one byte set: a repeated group needs a general engine.
    if (t.group || t.min != 1 || t.max != 1) return false;
    t.min = min;
    t.max = max;
    t.lazy = lazy;
    return true;
  }

  bool counted(unsigned& min, unsigned& max) {
    ++at_;  // '{'
    auto number = [&](unsigned& value) {
      const std::size_t start = at_;
      value = 0;
      while (more() && p_[at_] >= '0' && p_[at_] <= '9' && at_ - start < 6) {
        value = value * 10 + static_cast<unsigned>(p_[at_] - '0');
        ++at_;
      }
      return at_ > start;
    };
    if (!number(min) || !more()) return false;
    if (p_[at_] == '}') {
      ++at_;
      max = min;
      return min > 0;
    }
    if (p_[at_] != ',') return false;
    ++at_;
    if (more() && p_[at_] == '}') {
      ++at_;
      max = 0;
      return true;
    }
    if (!number(max) || !more() || p_[at_] != '}') return false;
    ++at_;
    return max > 0 && min <= max;
  }

  std::string_view p_;
  std::size_t at_ = 0;
};

/// Builds the node graph back to front, so each node's successors exist
/// (and know what they begin with) before it.
class graph_builder {
 public:
  explicit graph_builder(std::vector<backtracking_matcher::node>& nodes) : nodes_(nodes) {}

  bool ok() const { return nodes_.size() <= max_nodes; }

  std::size_t alternatives(const std::vector<sequence>& branches, std::size_t next) {
    if (branches.size() == 1) return chain(branches.front(), next);
    backtracking_matcher::node n;
    n.kind = backtracking_matcher::node::either;
    n.next = next;
    for (const sequence& branch : branches) n.branches.push_back(chain(branch, next));
    for (std::size_t b : n.branches) {
      for (int c = 0; c < 256; ++c) n.first[c] = n.first[c] || nodes_[b].first[c];
      n.nullable = n.nullable || nodes_[b].nullable;
    }
    return add(std::move(n));
  }

  std::size_t accept() {
    backtracking_matcher::node n;
    n.nullable = true;
    return add(std::move(n));
  }

 private:
  std::size_t chain(const sequence& items, std::size_t next) {
    for (std::size_t i = items.size(); i-- > 0 && ok();) {
      const term& t = items[i];
      if (t.group) {
        next = alternatives(t.branches, next);
        continue;
      }
      if (t.single_byte()) {
        // A run of single bytes is one literal.
        std::size_t j = i;
        while (j > 0 && items[j - 1].single_byte()) --j;
        backtracking_matcher::node n;
        n.kind = backtracking_matcher::node::bytes;
        for (std::size_t k = j; k <= i; ++k) n.text += static_cast<char>(items[k].the_byte());
        n.next = next;
        n.first[static_cast<unsigned char>(n.text[0])] = true;
        next = add(std::move(n));
        i = j;
        continue;
      }
      backtracking_matcher::node n;
      n.kind = backtracking_matcher::node::repeat;
      n.members = t.members;
      n.min = t.min;
      n.max = t.max;
      n.lazy = t.lazy;
      n.next = next;
      const std::size_t count = members_of(t.members);
      n.takes_all = count == 256;
      if (count == 255) n.only_outsider = first_with(t.members, false);
      n.first = t.members;
      if (t.min == 0) {
        for (int c = 0; c < 256; ++c) n.first[c] = n.first[c] || nodes_[next].first[c];
        n.nullable = nodes_[next].nullable;
      }
      next = add(std::move(n));
    }
    return next;
  }

  std::size_t add(backtracking_matcher::node n) {
    if (!n.nullable && members_of(n.first) == 1) n.only_first = first_with(n.first, true);
    nodes_.push_back(std::move(n));
    return nodes_.size() - 1;
  }

  std::vector<backtracking_matcher::node>& nodes_;
};

}  // namespace

backtracking_matcher::backtracking_matcher() = default;
backtracking_matcher::~backtracking_matcher() = default;

std::unique_ptr<const backtracking_matcher> backtracking_matcher::compile(
    std::string_view linear_syntax) {
  std::vector<sequence> parsed;
  if (!parser(linear_syntax).whole(parsed)) return nullptr;
  std::unique_ptr<backtracking_matcher> matcher(new backtracking_matcher);
  graph_builder build(matcher->nodes_);
  const std::size_t end = build.accept();
  const std::size_t start = build.alternatives(parsed, end);
  if (!build.ok() || start != matcher->nodes_.size() - 1) return nullptr;
  return matcher;
}

/// One match attempt: the recursion of a backtracking engine over the nodes,
/// with a budget of work units. A unit is one step or 16 bytes scanned, so the
/// budget allows about two scans of the text after the attempt's start: a widget
/// needs a few hundred units, and a hostile page costs an attempt at most about
/// what the DFA's walk to the end would.
class backtracking_matcher::run {
 public:
  run(const std::vector<node>& nodes, std::string_view text, std::size_t at)
      : nodes_(nodes),
        base_(reinterpret_cast<const unsigned char*>(text.data())),
        size_(text.size()),
        budget_(4096 + static_cast<long long>((text.size() - at) / 8)) {}

  bool from(std::size_t n, std::size_t pos) {
    for (;;) {
      if (!spend(1)) return false;
      const node& k = nodes_[n];
      switch (k.kind) {
        case node::accept:
          end = pos;
          return true;
        case node::bytes:
          if (!literal_at(k.text, pos)) return false;
          pos += k.text.size();
          n = k.next;
          continue;
        case node::either:
          for (std::size_t branch : k.branches) {
            if (from(branch, pos)) return true;
            if (gave_up) return false;
          }
          return false;
        case node::repeat:
          return k.lazy ? shortest_first(k, pos) : longest_first(k, pos);
      }
      return false;
    }
  }

  std::size_t end = 0;
  bool gave_up = false;

 private:
  std::size_t offset(const void* hit) const {
    return static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - base_);
  }

  bool spend(std::size_t units) {
    budget_ -= static_cast<long long>(units);
    if (budget_ < 0) gave_up = true;
    return !gave_up;
  }

  /// True when `literal` is in the text at `pos`.
  bool literal_at(const std::string& literal, std::size_t pos) const {
    return size_ - pos >= literal.size() &&
           same_bytes(reinterpret_cast<const char*>(base_ + pos), literal.data(), literal.size());
  }

  /// How many bytes from `pos` (at most `limit`) the repeat's set takes.
  std::size_t span(const node& k, std::size_t pos, std::size_t limit) {
    if (k.takes_all) return limit;
    if (k.only_outsider >= 0) {
      const void* hit = std::memchr(base_ + pos, k.only_outsider, limit);
      const std::size_t count = hit ? offset(hit) - pos : limit;
      spend(1 + count / 16);
      return count;
    }
    std::size_t count = 0;
    while (count < limit && k.members[base_[pos + count]]) ++count;
    spend(1 + count / 4);
    return count;
  }

  /// A greedy repeat: the longest run first, then one byte less at a time,
  /// trying only offsets where what follows can begin.
  bool longest_first(const node& k, std::size_t pos) {
    const std::size_t limit = k.max ? std::min<std::size_t>(k.max, size_ - pos) : size_ - pos;
    const std::size_t count = span(k, pos, limit);
    if (count < k.min || gave_up) return false;
    const node& after = nodes_[k.next];
    if (after.kind == node::accept) {
      end = pos + count;
      return true;
    }
    const std::size_t lowest = pos + k.min;
    if (after.kind == node::bytes) {
      // Offsets in [lowest, pos + count] where the literal that follows
      // occurs, last one first.
      const std::string_view text(reinterpret_cast<const char*>(base_), size_);
      std::size_t top = pos + count + 1;
      while (top > lowest) {
        const std::size_t at = find_last_literal(text, lowest, top, after.text);
        if (!spend(1 + (top - std::min(at, top)) / 16)) return false;
        if (at == std::string::npos) return false;
        if (from(k.next, at)) return true;
        if (gave_up) return false;
        top = at;
      }
      return false;
    }
    if (after.only_first >= 0) {
      // Offsets in [lowest, pos + count] holding the byte, last one first.
      std::size_t top = std::min(pos + count + 1, size_);
      while (top > lowest) {
        const void* hit = memrchr(base_ + lowest, after.only_first, top - lowest);
        if (!hit) return false;
        const std::size_t at = offset(hit);
        if (!spend(1 + (top - at) / 16)) return false;
        if (from(k.next, at)) return true;
        if (gave_up) return false;
        top = at;
      }
      return false;
    }
    for (std::size_t at = pos + count + 1; at-- > lowest;) {
      if (!spend(1)) return false;
      if (!after.nullable && (at >= size_ || !after.first[base_[at]])) continue;
      if (from(k.next, at)) return true;
      if (gave_up) return false;
    }
    return false;
  }

  /// A lazy repeat: the shortest run first, one byte more at a time.
  bool shortest_first(const node& k, std::size_t pos) {
    const std::size_t furthest = k.max ? pos + std::min<std::size_t>(k.max, size_ - pos) : size_;
    std::size_t at = pos;
    for (unsigned i = 0; i < k.min; ++i, ++at) {
      if (at >= size_ || !k.members[base_[at]]) return false;
    }
    if (!spend(1 + k.min / 4)) return false;
    const node& after = nodes_[k.next];
    // Every byte is taken and a literal follows: go straight to its next occurrence.
    const bool skip_to_literal = k.takes_all && after.kind == node::bytes;
    for (;;) {
      if (after.nullable || (at < size_ && after.first[base_[at]])) {
        if (from(k.next, at)) return true;
        if (gave_up) return false;
      }
      if (at >= furthest || !k.members[base_[at]]) return false;
      ++at;
      if (skip_to_literal) {
        const std::string_view text(reinterpret_cast<const char*>(base_), size_);
        const std::size_t found = find_literal(text, at, after.text);
        if (!spend(1 + (std::min(found, size_) - at) / 16)) return false;
        if (found == std::string::npos || found > furthest) return false;
        at = found;
      } else if (!spend(1)) {
        return false;
      }
    }
  }

  const std::vector<node>& nodes_;
  const unsigned char* base_;
  std::size_t size_;
  long long budget_;
};

backtracking_matcher::outcome backtracking_matcher::match_at(std::string_view text, std::size_t at,
                                                             std::size_t& end) const {
  if (at > text.size()) return outcome::no_match;
  run attempt(nodes_, text, at);
  const bool found = attempt.from(nodes_.size() - 1, at);
  if (attempt.gave_up) return outcome::gave_up;
  if (!found) return outcome::no_match;
  end = attempt.end;
  return outcome::matched;
}
