#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/buffer.hpp>

/// One of a session's two 8192-byte I/O buffers. The memory is taken on first use, so
/// a browser connection that is open but has sent nothing costs no buffer at all, and
/// a session that never goes upstream never takes its server buffer.
class session_buffer {
 public:
  static constexpr std::size_t capacity = 8192;

  /// Whether the memory has been taken yet.
  bool allocated() const { return storage != nullptr; }

  char* data() {
    // Not value-initialised: a read or a copy fills it before anything looks at it.
    if (!storage) storage.reset(new char[capacity]);
    return storage.get();
  }
  static constexpr std::size_t size() { return capacity; }

  /// The whole buffer, or its first `length` bytes (at most `capacity`), for Asio.
  boost::asio::mutable_buffer buffer(std::size_t length = capacity) {
    return boost::asio::buffer(data(), length < capacity ? length : capacity);
  }

 private:
  std::unique_ptr<char[]> storage;
};
