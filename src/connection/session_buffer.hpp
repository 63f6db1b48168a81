#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/buffer.hpp>

/// One of a session's two I/O buffers: 8192 bytes, or a whole TLS record's 16 KiB once
/// the session inspects a tunnel. The memory is taken on first use, so a browser
/// connection that is open but has sent nothing costs no buffer at all, and a session
/// that never goes upstream never takes its server buffer.
class session_buffer {
 public:
  static constexpr std::size_t capacity = 8192;
  /// The most plaintext one TLS record carries.
  static constexpr std::size_t tls_record_capacity = 16384;

  /// Whether the memory has been taken yet.
  bool allocated() const { return storage != nullptr; }

  char* data() {
    // Not value-initialised: a read or a copy fills it before anything looks at it.
    if (!storage) storage.reset(new char[length]);
    return storage.get();
  }
  std::size_t size() const { return length; }

  /// From now on the buffer holds a whole record: under TLS each write of a piece is a
  /// record of its own and each read gives at most one, so a piece of 8192 bytes would
  /// cost two records, two sends and twice the handlers for what one carries. What the
  /// buffer held is dropped.
  void hold_tls_records() {
    if (length == tls_record_capacity) return;
    storage.reset();
    length = tls_record_capacity;
  }

  /// The whole buffer, for Asio.
  boost::asio::mutable_buffer buffer() { return boost::asio::buffer(data(), length); }
  /// Its first `wanted` bytes (at most its size), for Asio.
  boost::asio::mutable_buffer buffer(std::size_t wanted) {
    return boost::asio::buffer(data(), wanted < length ? wanted : length);
  }

 private:
  std::unique_ptr<char[]> storage;
  std::size_t length = capacity;
};
