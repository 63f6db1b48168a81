#pragma once

#include "logger.hpp"

namespace quarn {

/// Writes each line to standard output with one block write.
struct standard_logger : logger<standard_logger> {
  ~standard_logger() override = default;
  void do_write(const record& rec, const std::string& message);
};

}  // namespace quarn
