// The literal scanners the fast paths rely on, against std::string::find over random
// texts: block-wise scanning must not miss or invent an occurrence at a block's edge
// or near the end of the text, for needles of any length.

#include "filters/engine/literal_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::size_t first_of(const std::string& text, std::size_t from,
                     const std::vector<std::string>& needles) {
  std::size_t first = std::string::npos;
  for (const std::string& needle : needles) first = std::min(first, text.find(needle, from));
  return first;
}

// Few distinct bytes, so needles occur often and partial matches are everywhere.
std::string random_text(std::mt19937& random, std::size_t size, const std::string& alphabet) {
  std::string text(size, ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

TEST(LiteralSearch, FindersAgreeWithStringFind) {
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    const std::string text = random_text(random, random() % 120, "<ab:-B");
    std::vector<std::string> needles;
    const std::size_t count = 1 + random() % 4;
    for (std::size_t i = 0; i < count; ++i) {
      needles.push_back("<" + random_text(random, random() % 17, "ab:-"));
    }
    for (std::size_t from = 0; from <= text.size() + 1; ++from) {
      ASSERT_EQ(find_first_literal(text, from, needles), first_of(text, from, needles))
          << "text \"" << text << "\" from " << from << " first needle " << needles[0];
      ASSERT_EQ(find_literal(text, from, needles[0]), text.find(needles[0], from));
      const std::size_t below = from + random() % (text.size() + 3 - std::min(from, text.size()));
      const std::size_t last = below == 0 ? std::string::npos : text.rfind(needles[0], below - 1);
      ASSERT_EQ(find_last_literal(text, from, below, needles[0]),
                last == std::string::npos || last < from ? std::string::npos : last)
          << "text \"" << text << "\" in [" << from << ", " << below << ") needle " << needles[0];
    }
  }
}

// The gate remembers the next occurrence between calls: asked from growing offsets
// (a replace loop), and again from an earlier one, it answers as a fresh scan does.
TEST(LiteralSearch, GateCursorAnswersAsAFreshScan) {
  std::mt19937 random(777);
  for (int round = 0; round < 100; ++round) {
    const std::string text = random_text(random, 200 + random() % 200, "<iframe:ab");
    const std::vector<std::string> needles = {"<iframe", "<fb:", "<a"};
    const literal_gate gate(needles);
    literal_gate::cursor cursor;
    std::size_t from = 0;
    for (int step = 0; step < 40; ++step) {
      ASSERT_EQ(gate.next_occurrence(text, from, cursor), first_of(text, from, needles))
          << "round " << round << " from " << from;
      ASSERT_EQ(gate.may_match(text, from, cursor),
                first_of(text, from, needles) != std::string::npos);
      from = step % 7 == 6 ? random() % (text.size() + 1)
                           : std::min(text.size(), from + random() % 30);
    }
  }
}

}  // namespace
