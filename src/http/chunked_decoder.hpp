#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Incremental reader of chunked transfer framing. Bytes may arrive split anywhere;
/// each byte is looked at once and nothing is buffered.
class chunked_decoder {
 public:
  enum class state { in_progress, done, failed };

  /// Consumes bytes of a chunked body, seeing every byte once. Stops right after the
  /// end of the message (the empty line after the last-chunk and any trailers); bytes
  /// after that are not consumed. When `payload` is given, the chunk data is appended to
  /// it (de-chunking). Returns how many bytes were consumed. On bad framing the state
  /// becomes failed and the offending byte and everything after it is left unconsumed.
  std::size_t feed(const char* data, std::size_t size, std::string* payload = nullptr);

  state status() const { return status_; }
  bool done() const { return status_ == state::done; }
  bool failed() const { return status_ == state::failed; }
  /// Ready for a new message.
  void reset();

 private:
  enum class step {
    size_first,   // first hex digit of a chunk-size line
    size_digits,  // further hex digits
    size_space,   // blanks after the digits
    extension,    // ";..." up to the CR
    size_lf,      // LF ending the chunk-size line
    data,         // chunk data
    data_cr,      // CR after chunk data
    data_lf,      // LF after chunk data
    trailer_start,  // start of a trailer line or of the final empty line
    trailer_text,   // inside a trailer line
    trailer_lf,     // LF ending a trailer line
    final_lf        // LF ending the message
  };

  /// Handles one framing byte (anything but chunk data); false when it is bad.
  bool take_framing_byte(char c);

  state status_ = state::in_progress;
  step step_ = step::size_first;
  std::uint64_t remaining_ = 0;  ///< chunk size being read, then data bytes still due
};
