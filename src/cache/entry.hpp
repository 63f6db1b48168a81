#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ratio>
#include <string>

#include "http/request_headers_map.hpp"

namespace cache {

/// 100-nanosecond ticks, the resolution entries are dated in.
using ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
/// A system-clock time in ticks since 1970-01-01 00:00 UTC.
using time_point = std::chrono::time_point<std::chrono::system_clock, ticks>;

/// The current system-clock time in ticks.
inline time_point now() { return std::chrono::time_point_cast<ticks>(std::chrono::system_clock::now()); }

/// Count of open streams on one entry; shared so that a stream can outlive the entry.
using reader_count = std::atomic<std::int16_t>;

/// One stored response: the request it answered and where its bytes are.
struct entry {
  /// The request the stored response answered.
  request_headers_map request;
  /// Path of the file holding the response.
  std::string file;
  /// Open `filestream` objects on this entry. Each stream keeps its own reference, so
  /// replacing the entry while a response is being sent is safe.
  std::shared_ptr<reader_count> readers = std::make_shared<reader_count>(0);
  /// Byte position in `file` where the response (status line first) begins.
  std::uint32_t offset = 0;
  /// When the entry was stored.
  time_point stored_at{};
};

}  // namespace cache
