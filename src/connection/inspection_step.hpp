#pragma once
// Inspected tunnels: with HTTPS filtering on, a CONNECT tunnel whose client starts a
// TLS handshake is not relayed as bytes. The session answers the browser's handshake
// with a certificate for the tunnel's host, made by the local authority, opens its own
// verified TLS connection to the origin, and from then on reads the browser's requests
// from the decrypted stream exactly as it reads plain ones: same steps, same filters.
//
//   CONNECT answered ──> first bytes: not TLS ──> plain tunnel (tunnel.cpp)
//                            | TLS
//                            v
//   browser handshake (site certificate) ──> origin handshake (verified)
//                                                | refused: 502 page, close
//                                                v
//                                  the first request inside the tunnel
//
// A target whose inspection failed in a way the next visit would meet again (the
// browser refused the certificate, the origin wanted a client certificate or could not
// be spoken to) is learned: its tunnels pass untouched for a while.

#include <string>
#include <string_view>
#include <utility>

#include <boost/system/error_code.hpp>

#include "connection/session_core.hpp"

class inspection_step {
 public:
  /// `tunnel_ready` takes the CONNECT's exchange once both sides speak TLS (the
  /// session reads the first request inside the tunnel); `upstream_secured` takes a
  /// request's exchange once its new connection to the inspected origin does.
  inspection_step(session_core& session, session_core::exchange_handler tunnel_ready,
                  session_core::exchange_handler upstream_secured)
      : session(session),
        tunnel_ready(std::move(tunnel_ready)),
        upstream_secured(std::move(upstream_secured)) {}

  /// Whether a tunnel just answered is to be inspected when its client speaks TLS.
  bool should_inspect(const exchange& ex) const;
  /// Waits for the browser's first bytes in the tunnel to tell TLS from anything else.
  void await_client_hello(const session_core::exchange_ptr& ex);
  /// Inspects the tunnel when `first`, its first bytes (peeked, or in `browser_pending`
  /// when they came with the CONNECT head), start a TLS handshake; relays it otherwise.
  void start_inspected_tunnel(const session_core::exchange_ptr& ex, std::string_view first);
  /// Layers TLS over the connected origin socket and starts its handshake.
  void secure_upstream(const session_core::exchange_ptr& ex);

 private:
  void handle_client_hello_readable(const session_core::exchange_ptr& ex,
                                    const boost::system::error_code& error);
  void handle_browser_handshake(const session_core::exchange_ptr& ex,
                                const boost::system::error_code& error);
  void handle_server_handshake(const session_core::exchange_ptr& ex,
                               const boost::system::error_code& error);
  /// Lets the inspected tunnel's target pass uninspected for the hours `ex`'s settings say.
  void learn_exemption(const exchange& ex, const std::string& reason);

  session_core& session;
  session_core::exchange_handler tunnel_ready;
  session_core::exchange_handler upstream_secured;
};
