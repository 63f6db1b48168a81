#include "connection/cache_answer.hpp"

#include <memory>

#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "cache/filestream.hpp"
#include "cache/store.hpp"
#include "http/loggable_text.hpp"

namespace asio = boost::asio;

bool cache_answer::serve_from_cache(const exchange& ex, bool accept_stale) {
  const request_headers_map& request = ex.request;
  if (session.cache == nullptr || !request.is_get()) return false;

  std::shared_ptr<cache::filestream> stream;
  {
    // The entry may only be touched inside the guard; the stream stays usable after it.
    cache::store::lookup_guard guard(*session.cache);
    if (const cache::entry* found = session.cache->lookup(request, accept_stale)) {
      quarn::log(quarn::info, boost::format("[%1%]Cache Hit! (%2%)") % session.id %
                                  http_log::loggable_url(request.uri()));
      stream = std::make_shared<cache::filestream>(*found);
    }
  }
  if (!stream) return false;
  if (stream->fail()) {
    quarn::log(quarn::error, boost::format("[%1%]Could not open cached file.") % session.id);
    return false;
  }
  handle_browser_write_from_cache(stream, boost::system::error_code(), 0);
  return true;
}

void cache_answer::handle_browser_write_from_cache(const std::shared_ptr<cache::filestream>& stream,
                                                   const boost::system::error_code& error,
                                                   std::size_t) {
  // After a failure the browser is gone; nothing else is pending, so the session closes
  // rather than wait for the timer.
  if (!session.step_succeeded(error)) return;
  // The stored bytes are sent as they are and the connection ends with them, whatever
  // the stored response says about keep-alive.
  if (!stream->good()) {
    session.end_after_response();
    return;
  }
  stream->read(session.browser_buffer.data(),
               static_cast<std::streamsize>(session.browser_buffer.size()));
  const std::streamsize got = stream->gcount();
  if (got <= 0) {
    // End of file exactly at a buffer boundary, a file that shrank, or a read error: a
    // failed stream would otherwise give zero bytes forever.
    session.close();
    return;
  }
  asio::async_write(*session.browser_stream,
                    asio::buffer(session.browser_buffer.data(), static_cast<std::size_t>(got)),
                    session.next(this, &cache_answer::handle_browser_write_from_cache, stream));
}
