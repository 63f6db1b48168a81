#pragma once
// A byte tunnel. Once a CONNECT has been answered (and is not inspected), or an origin
// has switched protocols (101), the session hands both of its streams to a tunnel, as a
// websocket session takes over its socket, and the tunnel copies bytes both ways,
// unchanged, until either side ends. Each direction is pumped through a kernel pipe
// where both sides are plain TCP and a pipe can be made, and through a buffer
// otherwise (inside an inspected tunnel, the decrypted bytes).
//
// The tunnel owns what it pumps: both streams (with their TLS), the session's buffers
// and pipes, and the session's place among the listener's sessions; the session itself
// is gone once its last handler returns. The tunnel keeps the session's inactivity
// rule, counting down from where the session's timer stood, and ends as the session
// would: every failure or close on either side closes both, without a log line.

#include <cstddef>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "connection/inactivity_timer.hpp"
#include "connection/relay_pipes.hpp"
#include "connection/session_buffer.hpp"
#include "connection/session_seat.hpp"
#include "connection/session_stream.hpp"
#include "connection/session_timeouts.hpp"

class session_core;

class tunnel : public std::enable_shared_from_this<tunnel> {
 public:
  /// What a session hands over.
  struct ends {
    std::unique_ptr<session_stream> browser;
    std::unique_ptr<session_stream> server;
    session_buffer browser_buffer;
    session_buffer server_buffer;
    relay_pipes pipes;
    /// Where the session's inactivity timer stood.
    session_timeouts::idle_limit idle;
    std::shared_ptr<session_seat> seat;
  };

  /// Takes both streams of `session` over into a new tunnel, which relays until either
  /// side ends; `to_server_first` goes to the server ahead of the browser's further
  /// bytes.
  static void take_over(session_core& session, std::string to_server_first);

  explicit tunnel(ends handed);

  tunnel(const tunnel&) = delete;
  tunnel& operator=(const tunnel&) = delete;

  /// Starts both directions and the inactivity timer. `to_server_first` (bytes the
  /// browser sent behind its request head) goes to the server before anything more is
  /// read from the browser.
  void pump_both_ways(std::string to_server_first);

 private:
  /// The opening of every handler: false when it must stop (the tunnel is closed, or
  /// `error` ends it, and the tunnel is then closed); true marks the tunnel active.
  bool step_succeeded(const boost::system::error_code& error);
  /// Closes both sides. A browser side still under TLS is reset: its TLS was never
  /// ended with close_notify, and a reset leaves the browser no doubt that it was cut.
  void close();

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

  std::unique_ptr<session_stream> browser_end;
  std::unique_ptr<session_stream> server_end;
  session_buffer browser_buffer;
  session_buffer server_buffer;
  relay_pipes pipes;
  /// Held until the tunnel ends: till then the session is not over.
  std::shared_ptr<session_seat> seat;
  /// Set by the timer's tick, cleared by every completed step.
  bool idle = false;
  /// Goes on from where the session's timer stood.
  inactivity_timer timer;
  bool closed = false;
  /// Browser bytes on their way to the server ahead of the pumps.
  std::string first_bytes;
};
