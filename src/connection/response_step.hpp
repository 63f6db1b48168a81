#pragma once
// Response side of a session: the response head, the keep-alive decision, and the
// relay of the body by length, by chunk framing or until the server closes. A large
// body goes through a kernel pipe where both sides are plain TCP; a page to filter
// goes to the filtering step; a switch of protocols opens a tunnel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"

class filtering_step;
class parent_proxy_step;
class tunnel_entry;

class response_step {
 public:
  /// Sends the request again on a fresh upstream connection when the kept one turned
  /// out to be closed (`error`); false when that is no remedy.
  using resend_handler = std::function<bool(const session_core::exchange_ptr& ex,
                                            const boost::system::error_code& error)>;

  /// `resend` is asked when the upstream connection fails before the response head;
  /// `response_out` takes the exchange once its response is out.
  response_step(session_core& session, filtering_step& filtering, tunnel_entry& tunnels,
                parent_proxy_step& parents, resend_handler resend,
                session_core::exchange_handler response_out)
      : session(session),
        filtering(filtering),
        tunnels(tunnels),
        parents(parents),
        resend(std::move(resend)),
        response_out(std::move(response_out)) {}

  /// Reads the response head from the origin server.
  void read_server_headers(const session_core::exchange_ptr& ex);
  /// Goes on relaying after a write to the browser of part of the response (by chunk
  /// framing when `chunked`), as the filtering step does with a page it gave back.
  void relay_after_write(const session_core::exchange_ptr& ex, bool chunked,
                         const boost::system::error_code& error, std::size_t bytes);

 private:
  using read_handler = void (response_step::*)(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error,
                                               std::size_t bytes);
  /// Reads at most `room` bytes of the response into the server buffer, then `handler`.
  void read_from_server(const session_core::exchange_ptr& ex, std::size_t room,
                        read_handler handler);
  void handle_server_read_headers(const session_core::exchange_ptr& ex,
                                  const boost::system::error_code& error, std::size_t bytes);
  void examine_response_text(const session_core::exchange_ptr& ex);
  /// Whether both the request and the response (of `response_version`) allow another
  /// request on the browser connection.
  static bool both_sides_allow_keep_alive(const exchange& ex, const std::string& response_version);
  /// Cuts bytes the server sent past the response's end; drops the upstream connection
  /// then, which can no longer be trusted.
  void drop_surplus(exchange& ex, std::size_t head_size, std::int64_t body_bytes);
  void relay_chunked_response(const session_core::exchange_ptr& ex, std::size_t head_size,
                              bool filter);
  void relay_plain_response(const session_core::exchange_ptr& ex, std::size_t head_size,
                            bool filter);
  /// Writes the response text to the browser; the plain relay goes on from its handler.
  void write_response_text(const session_core::exchange_ptr& ex);
  void relay_interim_response(const session_core::exchange_ptr& ex, std::size_t head_size);
  void handle_browser_write_chunk(const session_core::exchange_ptr& ex,
                                  const boost::system::error_code& error, std::size_t bytes);
  void handle_server_read_body_chunk(const session_core::exchange_ptr& ex,
                                     const boost::system::error_code& error, std::size_t bytes);
  void handle_browser_write(const session_core::exchange_ptr& ex,
                            const boost::system::error_code& error, std::size_t bytes);
  void handle_server_read_body(const session_core::exchange_ptr& ex,
                               const boost::system::error_code& error, std::size_t bytes);
  /// Starts moving the rest of the body through the kernel pipe when it is worth it;
  /// false to read into the buffer instead. The only code here that needs the sockets
  /// to be plain TCP sockets.
  bool splice_body(const session_core::exchange_ptr& ex);
  void handle_server_body_spliced(const session_core::exchange_ptr& ex,
                                  const boost::system::error_code& error, std::size_t bytes,
                                  bool while_writing);

  session_core& session;
  filtering_step& filtering;
  tunnel_entry& tunnels;
  parent_proxy_step& parents;
  resend_handler resend;
  session_core::exchange_handler response_out;
};
