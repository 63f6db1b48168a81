#pragma once
// A session's two kernel pipes, made on first need (only sessions that move large
// bodies or tunnels pay their descriptors) and kept for the session's life.

#include <memory>

#include "connection/splice_pipe.hpp"

class relay_pipes {
 public:
  /// `session_id` prefixes the log line of a pipe that cannot be made.
  explicit relay_pipes(int session_id) : session_id(session_id) {}

  /// Carries response bodies, and the server-to-browser half of a tunnel; null when no
  /// pipe can be made, and the caller then relays through its buffers.
  splice_pipe* server_to_browser() { return made(server_to_browser_pipe); }
  /// Carries the browser-to-server half of a tunnel; null as above.
  splice_pipe* browser_to_server() { return made(browser_to_server_pipe); }

 private:
  /// The pipe held in `pipe`, made now if need be; null when none can be made.
  splice_pipe* made(std::unique_ptr<splice_pipe>& pipe);

  std::unique_ptr<splice_pipe> server_to_browser_pipe;
  std::unique_ptr<splice_pipe> browser_to_server_pipe;
  /// A pipe could not be made once; none is tried again.
  bool unavailable = false;
  int session_id;
};
