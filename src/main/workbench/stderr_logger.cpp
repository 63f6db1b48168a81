/*
 * Writes each log record of warning level or above to standard error as one prefixed line,
 * dropping the rest.
 */
#include "main/workbench/stderr_logger.hpp"

#include <cstdio>

void stderr_logger::do_write(const quarn::record& rec, const std::string& message) {
  if (rec.level < quarn::warning) return;
  const std::string line = "calmpage-filter: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}
