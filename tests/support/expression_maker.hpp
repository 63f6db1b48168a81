#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

/// Random expressions over the syntax the linear engine takes, and texts over a
/// small alphabet, where the dialects' differences and the engines' priorities
/// show on a few bytes.
class expression_maker {
 public:
  /// What a quantifier may follow: anything (groups too), or only a byte, a set
  /// or a dot (the expressions the backtracking matcher takes).
  enum class repeats { anything, single_bytes };

  expression_maker(std::uint32_t seed, repeats kind) : random_(seed), kind_(kind) {}

  std::string expression(int depth = 0) {
    std::string out;
    const std::size_t items = 1 + pick(4);
    for (std::size_t i = 0; i < items; ++i) out += item(depth);
    if (depth < 2 && pick(4) == 0) out += "|" + expression(depth + 1);
    return out;
  }

  /// Up to `max_length` bytes, NULs and newlines among them. Keep it short where
  /// plain Xpressive has to follow: nested repeats make it backtrack exponentially.
  std::string text(std::size_t max_length) {
    std::string out;
    const std::size_t n = pick(max_length + 1);
    for (std::size_t i = 0; i < n; ++i) out += alphabet[pick(sizeof alphabet - 1)];
    return out;
  }

 private:
  static constexpr char alphabet[] = "ab<>\"\n\0";

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  std::string item(int depth) {
    if (depth < 2 && pick(6) == 0) {
      const std::string group = (pick(2) ? "(" : "(?:") + expression(depth + 1) + ")";
      return kind_ == repeats::anything ? group + quantifier() : group;
    }
    return atom() + quantifier();
  }

  std::string atom() {
    switch (pick(8)) {
      case 0: return ".";
      case 1: return std::string("[^") + "a>\""[pick(3)] + "]";
      case 2: return pick(2) ? "[ab]" : "[a-b<]";
      // An escape: a quote or a dot stands for itself, while "\<" is Xpressive's
      // start-of-word assertion, which keeps the expression away from the linear engine.
      case 3: return std::string("\\") + "\".<"[pick(3)];
      default: return std::string(1, alphabet[pick(sizeof alphabet - 2)]);  // no NUL
    }
  }

  std::string quantifier() {
    const char* quantifiers[] = {"",   "",   "",    "*",   "+",     "?",     "*?",
                                 "+?", "??", "{2}", "{1,3}", "{2,}?", "{0,2}?"};
    return quantifiers[pick(sizeof quantifiers / sizeof quantifiers[0])];
  }

  std::mt19937 random_;
  repeats kind_;
};
