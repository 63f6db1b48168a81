#pragma once
// A byte tunnel. Once a CONNECT has been answered (and is not inspected), or an origin
// has switched protocols (101), the session hands both of its streams to a tunnel, as a
// websocket session takes over its socket, and the tunnel copies bytes both ways,
// unchanged, until either side ends. Each direction is pumped through a kernel pipe
// where both sides are plain TCP and a pipe can be made, and through the session's
// buffer otherwise (inside an inspected tunnel, the decrypted bytes).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "connection/relay_pipes.hpp"
#include "connection/session_buffer.hpp"
#include "connection/session_stream.hpp"

class session_core;

class tunnel : public std::enable_shared_from_this<tunnel> {
 public:
  /// Hands both streams of `session` to a new tunnel, which relays until either side
  /// ends; `to_server_first` goes to the server ahead of the browser's further bytes.
  static void take_over(session_core& session, std::string to_server_first);

  /// The session's opening of every step: false when the tunnel must stop (the session
  /// is closed, or `error` ends it, and the session is then closed); true marks the
  /// session active. Holds the session, whose streams, buffers and pipes these are.
  using step_type = std::function<bool(const boost::system::error_code& error)>;

  tunnel(session_stream& browser, session_stream& server, session_buffer& browser_buffer,
         session_buffer& server_buffer, relay_pipes& pipes, step_type step);

  tunnel(const tunnel&) = delete;
  tunnel& operator=(const tunnel&) = delete;

  /// Starts both directions. `to_server_first` (bytes the browser sent behind its
  /// request head) goes to the server before anything more is read from the browser.
  void pump_both_ways(std::string to_server_first);

 private:
  /// One direction's next step: through the pipe when it can, else a buffered read.
  void pump_to_browser();
  void pump_to_server();
  /// Kernel pipes carry plain TCP only; under TLS every byte goes through a buffer.
  bool pipes_allowed() const;
  /// Moves the rest of one direction through `pipe`; false when there is none.
  bool pump_through(splice_pipe* pipe, session_stream& from, session_stream& to);
  /// A buffered read from `from` into `buffer`, then its write to `to`, then `again`.
  void relay(session_stream& from, session_stream& to, session_buffer& buffer,
             void (tunnel::*again)());

  session_stream& browser_end;
  session_stream& server_end;
  session_buffer& browser_buffer;
  session_buffer& server_buffer;
  relay_pipes& pipes;
  step_type step;
  /// Browser bytes on their way to the server ahead of the pumps.
  std::string first_bytes;
};
