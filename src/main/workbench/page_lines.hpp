#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// A place in a page as an editor shows it.
struct line_column {
  std::size_t line = 1;    ///< from 1; a line ends after its "\n" (so "\r\n" ends one too)
  std::size_t column = 1;  ///< from 1, in characters: UTF-8 continuation bytes do not count
};

/// The line starts of one page, for turning byte offsets into lines and columns.
class page_lines {
 public:
  explicit page_lines(const std::string& page);

  /// Where byte `offset` of the page is (the page's end for offsets past it).
  line_column at(std::size_t offset) const;

 private:
  const std::string& page_;
  std::vector<std::size_t> starts_;
};
