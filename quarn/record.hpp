#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "level.hpp"

namespace quarn {

/// A source position. Only the text after the last backslash is kept, at most 256 bytes.
struct location {
  location(const char* path, std::int32_t line_number);
  std::string file;
  std::int32_t line = 0;
};

/// One log event, stamped on the calling thread before any lock is taken.
struct record {
  explicit record(quarn::level lvl);
  record(quarn::level lvl, const location& where);

  quarn::level level;
  std::int64_t time = 0;  ///< 100 ns ticks since 1970-01-01 UTC; 0 when the time switch is off
  std::thread::id thread;
  std::string file;
  std::int32_t line = 0;  ///< 0 means "no location"

  /// The whole line: header, message, CR LF.
  std::string format_line(const std::string& message) const;
};

}  // namespace quarn
