#include "filters/engine/backtracking_matcher.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "filters/engine/byte_compare.hpp"
#include "filters/engine/literal_search.hpp"

namespace {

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

/// The term for one node of the tree; false when the matcher cannot take it
/// (a repeated group, or a repeat of a repeat).
bool term_of(const expression_node& node, term& t) {
  switch (node.kind) {
    case expression_node::one_byte_of:
      t.members = node.members;
      return true;
    case expression_node::alternatives:
      // A group of one alternative of one item is that item.
      if (node.branches.size() == 1 && node.branches.front().size() == 1) {
        return term_of(node.branches.front().front(), t);
      }
      t.group = true;
      for (const auto& branch : node.branches) {
        t.branches.emplace_back();
        for (const expression_node& item : branch) {
          t.branches.back().emplace_back();
          if (!term_of(item, t.branches.back().back())) return false;
        }
      }
      return true;
    case expression_node::repeat:
      // Only repeats of one byte set: a repeated group needs a general engine.
      if (!term_of(node.repeated.front(), t) || t.group || t.min != 1 || t.max != 1) return false;
      t.min = node.min;
      t.max = node.max;
      t.lazy = node.lazy;
      return true;
  }
  return false;
}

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
    const expression_node& tree) {
  if (tree.kind != expression_node::alternatives) return nullptr;
  std::vector<sequence> parsed;
  for (const auto& branch : tree.branches) {
    parsed.emplace_back();
    for (const expression_node& item : branch) {
      parsed.back().emplace_back();
      if (!term_of(item, parsed.back().back())) return nullptr;
    }
  }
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
