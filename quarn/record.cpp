/*
 * Builds log records on the calling thread and turns each one into a single text line. A record
 * gets a time, a thread and a location only when the matching switch in the shared log state is
 * on. format_line reads those switches again to choose one of eight header layouts, then appends
 * the message and CR LF.
 */
#include "record.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "log.hpp"

namespace quarn {

namespace {
constexpr std::size_t header_limit = 512;
constexpr std::size_t max_location_file = 256;

std::int64_t now_ticks() {
  using namespace std::chrono;
  return duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(
             system_clock::now().time_since_epoch())
      .count();
}

unsigned long long thread_number(std::thread::id id) {
  // The printed thread number is this hash of the id, not an operating-system thread id.
  return static_cast<unsigned long long>(std::hash<std::thread::id>{}(id));
}
}  // namespace

location::location(const char* path, std::int32_t line_number) : line(line_number) {
  std::string text = path ? path : "";
  // Only a backslash separates; a path ending in one keeps the whole text.
  const auto slash = text.rfind('\\');
  if (slash != std::string::npos && slash + 1 < text.size()) text.erase(0, slash + 1);
  // A 300-byte name keeps only its last 256 bytes, so the end of the name survives.
  if (text.size() > max_location_file) text.erase(0, text.size() - max_location_file);
  file = std::move(text);
}

record::record(quarn::level lvl) : level(lvl) {
  const log_state& s = state();
  if (s.time_switch) time = now_ticks();
  if (s.thread_switch) thread = std::this_thread::get_id();
}

record::record(quarn::level lvl, const location& where) : record(lvl) {
  // With the switch off, line stays 0, and format_line takes that as no location.
  if (state().location_switch) {
    file = where.file;
    line = where.line;
  }
}

std::string record::format_line(const std::string& message) const {
  const log_state& s = state();
  const int instance = s.instance;
  const char* name = level_name(level);
  const bool has_line = line != 0;

  // The buffer has room for the 512-byte header area, the message and CR LF, so the header is
  // written in place and the message is copied after it.
  std::string out(message.size() + header_limit + 2, '\0');
  char* h = out.data();
  int n = 0;

  if (s.time_switch) {
    // For example, time 15012345 gives second 1 and 501 ms; %u has no padding, so 5 ms prints as
    // .5.
    const std::time_t seconds = static_cast<std::time_t>(time / 10000000);
    const unsigned millis = static_cast<unsigned>((time % 10000000) / 10000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    const int Y = tm.tm_year + 1900, M = tm.tm_mon + 1, D = tm.tm_mday;
    const int hh = tm.tm_hour, mm = tm.tm_min, ss = tm.tm_sec;
    const unsigned long long tid = thread_number(thread);
    // The time switch adds a local date prefix, the thread switch adds the instance and thread
    // pair, and a nonzero line adds file:line; the instance is always padded to two digits, as in
    // [07]{info}: .
    if (s.thread_switch && has_line)
      n = std::snprintf(h, header_limit, "%04i-%02i-%02i %02i:%02i:%02i.%u [%s:%i %02i-%llu]{%s}: ",
                        Y, M, D, hh, mm, ss, millis, file.c_str(), line, instance, tid, name);
    else if (s.thread_switch)
      n = std::snprintf(h, header_limit, "%04i-%02i-%02i %02i:%02i:%02i.%u [%02i-%llu]{%s}: ", Y, M,
                        D, hh, mm, ss, millis, instance, tid, name);
    else if (has_line)
      n = std::snprintf(h, header_limit, "%04i-%02i-%02i %02i:%02i:%02i.%u[%s:%i %02i]{%s}: ", Y, M,
                        D, hh, mm, ss, millis, file.c_str(), line, instance, name);
    else
      n = std::snprintf(h, header_limit, "%04i-%02i-%02i %02i:%02i:%02i.%u[%02i]{%s}: ", Y, M, D,
                        hh, mm, ss, millis, instance, name);
  } else {
    const unsigned long long tid = thread_number(thread);
    if (s.thread_switch && has_line)
      n = std::snprintf(h, header_limit, "[%s:%i %02i-%llu]{%s}: ", file.c_str(), line, instance,
                        tid, name);
    else if (s.thread_switch)
      n = std::snprintf(h, header_limit, "[%02i-%llu]{%s}: ", instance, tid, name);
    else if (has_line)
      n = std::snprintf(h, header_limit, "[%s:%i %02i]{%s}: ", file.c_str(), line, instance, name);
    else
      n = std::snprintf(h, header_limit, "[%02i]{%s}: ", instance, name);
  }
  // snprintf reports the untruncated length; the header is cut to the 512-byte area
  // (511 characters and the terminator it reserves).
  std::size_t header = n < 0 ? 0 : static_cast<std::size_t>(n);
  if (header >= header_limit) header = header_limit - 1;

  // The copy starts at the header's end and overwrites the terminator snprintf left there; the
  // header is at most 511 bytes, so the line ends no later than the message size plus 513, inside
  // the buffer.
  message.copy(h + header, message.size());
  std::size_t end = header + message.size();
  out[end++] = '\r';
  out[end++] = '\n';
  // Drops the unused zero bytes left at the end of the buffer.
  out.resize(end);
  return out;
}

}  // namespace quarn
