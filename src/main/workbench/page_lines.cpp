/*
 * Maps byte offsets of one page to line and column; only a reference to the page is kept, so the
 * page must outlive the object.
 */
#include "main/workbench/page_lines.hpp"

#include <algorithm>

page_lines::page_lines(const std::string& page) : page_(page) {
  starts_.push_back(0);
  for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1)) {
    starts_.push_back(at + 1);
  }
}

line_column page_lines::at(std::size_t offset) const {
  offset = std::min(offset, page_.size());
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(after - starts_.begin());
  std::size_t column = 1;
  for (std::size_t i = *(after - 1); i < offset; ++i) {
    if ((static_cast<unsigned char>(page_[i]) & 0xC0) != 0x80) ++column;
  }
  return {line, column};
}
