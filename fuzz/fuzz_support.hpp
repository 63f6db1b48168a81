#pragma once

// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <quarn/quarn>

namespace fuzz {

/// Drops every log line: parsers log each bad input, and a console line per
/// execution would make the fuzzer slow and its output unreadable.
struct null_logger : quarn::logger<null_logger> {
  void do_write(const quarn::record&, const std::string&) {}
};

/// Installs the null logger once; call from LLVMFuzzerInitialize.
inline void silence_log() {
  static null_logger* sink = new null_logger;  // never destroyed: the log state keeps it
  quarn::set_logger(sink, false);
}

/// A broken invariant: print what broke and abort, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

/// Reads the leading bytes of the input as small numbers (split points, modes).
class input_reader {
 public:
  input_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  /// The next byte, or 0 when none is left.
  std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  /// Everything not read yet.
  std::string rest() {
    std::string text(reinterpret_cast<const char*>(data_) + used_, size_ - used_);
    used_ = size_;
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace fuzz
