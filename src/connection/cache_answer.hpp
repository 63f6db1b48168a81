#pragma once
// Answering a GET request from the response cache, before going upstream or after the
// origin server could not be reached.

#include <cstddef>
#include <memory>

#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"

namespace cache {
struct filestream;
}

class cache_answer {
 public:
  explicit cache_answer(session_core& session) : session(session) {}

  /// Starts sending a stored response for the request when the cache has one; true then.
  bool serve_from_cache(const exchange& ex, bool accept_stale);

 private:
  /// The send loop of a stored response; closes the session after its last byte.
  void handle_browser_write_from_cache(const std::shared_ptr<cache::filestream>& stream,
                                       const boost::system::error_code& error, std::size_t bytes);

  session_core& session;
};
