/*
 * Checks chunked transfer framing one byte at a time and, optionally, collects the chunk data.
 * `feed` loops over the input, copying data runs in bulk and passing every framing byte to
 * `take_framing_byte`, which moves `step_` through the size line, the data and its CRLF, and then
 * the trailers. `remaining_` first collects the hex size and then counts the data bytes still due.
 * After done or failed, `reset` must be called before the next message.
 */
#include "http/chunked_decoder.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "http/ascii_text.hpp"

namespace {

using http_text::hex_value;

// The largest value that can still take a fourth bit shift without losing high bits; leading zeros
// keep the value at zero, so any number of them is accepted.
constexpr std::uint64_t max_before_shift = std::numeric_limits<std::uint64_t>::max() >> 4;

}  // namespace

void chunked_decoder::reset() {
  status_ = state::in_progress;
  step_ = step::size_first;
  remaining_ = 0;
}

std::size_t chunked_decoder::feed(const char* data, std::size_t size, std::string* payload) {
  std::size_t used = 0;
  // Once done or failed, no further byte is consumed, which leaves bytes after the message for the
  // caller.
  while (used < size && status_ == state::in_progress) {
    if (step_ == step::data) {
      // Chunk data is taken in bulk, not byte by byte.
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, size - used));
      if (payload != nullptr) *payload += std::string_view(data + used, take);
      used += take;
      remaining_ -= take;
      if (remaining_ == 0) step_ = step::data_cr;
      continue;
    }
    if (!take_framing_byte(data[used])) {
      status_ = state::failed;
      break;  // the offending byte is not consumed
    }
    ++used;
  }
  return used;
}

bool chunked_decoder::take_framing_byte(char c) {
  switch (step_) {
    case step::size_first: {
      const int digit = hex_value(c);
      if (digit < 0) return false;
      remaining_ = static_cast<std::uint64_t>(digit);
      step_ = step::size_digits;
      return true;
    }
    case step::size_digits: {
      // A non-digit ends the size and is handled as the first byte after it.
      const int digit = hex_value(c);
      if (digit >= 0) {
        if (remaining_ > max_before_shift) return false;  // would overflow 64 bits
        remaining_ = (remaining_ << 4) | static_cast<std::uint64_t>(digit);
        return true;
      }
      [[fallthrough]];
    }
    case step::size_space:
      // Blanks are tolerated between the size and ";" or the line end.
      if (c == ' ' || c == '\t') {
        step_ = step::size_space;
      } else if (c == ';') {
        step_ = step::extension;
      } else if (c == '\r') {
        step_ = step::size_lf;
      } else {
        return false;
      }
      return true;
    case step::extension:
      // Only CR may end an extension; a bare LF is bad framing.
      if (c == '\n') return false;
      if (c == '\r') step_ = step::size_lf;
      return true;
    case step::size_lf:
      if (c != '\n') return false;
      // A zero size is the last-chunk, which has no data and is followed by trailers.
      step_ = remaining_ == 0 ? step::trailer_start : step::data;
      return true;
    case step::data:
      return false;  // handled in feed
    case step::data_cr:
      if (c != '\r') return false;
      step_ = step::data_lf;
      return true;
    case step::data_lf:
      if (c != '\n') return false;
      step_ = step::size_first;
      return true;
    case step::trailer_start:
      if (c == '\n') return false;
      // A CR at the start of a line begins the empty line that ends the message.
      step_ = c == '\r' ? step::final_lf : step::trailer_text;
      return true;
    case step::trailer_text:
      if (c == '\n') return false;
      if (c == '\r') step_ = step::trailer_lf;
      return true;
    case step::trailer_lf:
      if (c != '\n') return false;
      step_ = step::trailer_start;
      return true;
    case step::final_lf:
      if (c != '\n') return false;
      status_ = state::done;
      return true;
  }
  // Reached only if `step_` holds a value outside the enumerators.
  return false;
}
