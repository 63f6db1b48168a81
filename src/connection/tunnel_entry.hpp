#pragma once
// The way into a byte tunnel: after a CONNECT (or a switch of protocols) the session
// writes its reply, then either inspects the tunnel (inspection_step) or hands both
// streams to a `tunnel` (tunnel.hpp), which copies bytes both ways, unchanged, until
// either side ends. Any failure or close on either side ends the tunnel, and the
// session, without a log line.

#include <cstddef>
#include <string>

#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"

class inspection_step;

class tunnel_entry {
 public:
  tunnel_entry(session_core& session, inspection_step& inspection)
      : session(session), inspection(inspection) {}

  /// Writes `reply` (the CONNECT's, or the origin's 101 head) to the browser, then
  /// opens the tunnel.
  void open_tunnel(const session_core::exchange_ptr& ex, std::string reply);

 private:
  void handle_tunnel_reply_written(const session_core::exchange_ptr& ex,
                                   const boost::system::error_code& error, std::size_t bytes);

  session_core& session;
  inspection_step& inspection;
};
