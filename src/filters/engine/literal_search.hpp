#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Offset of the first occurrence of `needle` in `text` at or after `from`,
/// or std::string::npos. Scans a block of 32 or 16 bytes (byte_blocks.hpp) at a
/// time for the needle's first and last byte, so a page without the needle is
/// passed over at memory speed.
std::size_t find_literal(std::string_view text, std::size_t from, std::string_view needle);

/// The last offset in [lo, hi) where `needle` (not empty) occurs whole in
/// `text`, or std::string::npos: the same scan as find_literal, backwards.
std::size_t find_last_literal(std::string_view text, std::size_t lo, std::size_t hi,
                              std::string_view needle);

/// The first offset at or after `from` where any of `needles` occurs, or
/// std::string::npos: one pass over the text for all of them.
std::size_t find_first_literal(std::string_view text, std::size_t from,
                               const std::vector<std::string>& needles);

/// A pre-check that proves a document cannot match: every match contains one
/// of the gate's literals, so a stretch of text without any of them holds no
/// match. Remembers where the next literal occurs, so a replace loop that asks
/// again and again from growing offsets scans each byte about once.
class literal_gate {
 public:
  literal_gate() = default;
  explicit literal_gate(std::vector<std::string> literals);

  /// True when the gate can rule anything out.
  bool active() const { return !literals_.empty(); }

  /// Per-document search state.
  struct cursor {
    std::size_t next = 0;           ///< first occurrence of any literal at or after scanned_from
    std::size_t scanned_from = 0;   ///< `next` answers every offset from here up to itself
    bool fresh = true;
  };

  /// False when no match can start at or after `from` in `text` (and lie in it).
  bool may_match(std::string_view text, std::size_t from, cursor& state) const;

  /// The first offset at or after `from` where one of the literals occurs,
  /// or npos. With literals every match begins with, no match starts before it.
  std::size_t next_occurrence(std::string_view text, std::size_t from, cursor& state) const;

 private:
  std::vector<std::string> literals_;
};
