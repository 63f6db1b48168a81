/*
 * The console sink formats each record into one line and writes it to standard output with a
 * single fwrite.
 */
#include "standard_logger.hpp"

#include <cstdio>

namespace quarn {

void standard_logger::do_write(const record& rec, const std::string& message) {
  const std::string line = rec.format_line(message);
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace quarn
