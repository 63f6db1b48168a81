#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/format.hpp>

#include "logger.hpp"

namespace quarn {

/// The one process-wide logging state; created during static initialisation, never freed.
struct log_state {
  std::atomic<logger_base*> current{nullptr};
  std::atomic<bool> borrowed{false};
  std::int16_t instance = 0;  ///< 0..98, drawn once per process
  bool time_switch = false;
  bool thread_switch = false;
  bool location_switch = false;
};

log_state& state();

/// Makes `next` the current logger. When the state owned the previous one it is deleted.
void set_logger(logger_base* next, bool owned);

/// The entry points every part of the system uses.
void log(level lvl, const char* message);
void log(level lvl, const std::string& message);
void log(level lvl, const boost::format& message);

}  // namespace quarn
