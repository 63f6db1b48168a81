#pragma once

namespace quarn {

/// Severity of a log line. There is no filtering: every level is written.
enum level : int { trace = 0, debug = 1, info = 2, warning = 3, error = 4, fatal = 5 };

/// The printed name of a level; anything outside 0..4 prints as "fatal".
const char* level_name(int value) noexcept;

}  // namespace quarn
