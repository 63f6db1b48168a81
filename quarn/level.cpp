/*
 * Maps a level's number to the name printed in each log header; unlisted values print as fatal.
 */
#include "level.hpp"

namespace quarn {

const char* level_name(int value) noexcept {
  switch (value) {
    case trace: return "trace";
    case debug: return "debug";
    case info: return "info";
    case warning: return "warning";
    case error: return "error";
    default: return "fatal";
  }
}

}  // namespace quarn
