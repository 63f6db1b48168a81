#include "connection/tunnel_entry.hpp"

#include <utility>

#include <boost/asio/write.hpp>

#include "connection/inspection_step.hpp"
#include "connection/tunnel.hpp"

namespace asio = boost::asio;

void tunnel_entry::open_tunnel(const session_core::exchange_ptr& ex, std::string reply) {
  ex->request_text = std::move(reply);
  asio::async_write(*session.browser_stream, asio::buffer(ex->request_text),
                    session.next(this, &tunnel_entry::handle_tunnel_reply_written, ex));
}

void tunnel_entry::handle_tunnel_reply_written(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error,
                                               std::size_t) {
  if (!session.step_succeeded(error)) return;
  if (inspection.should_inspect(*ex)) {
    // Bytes that came with the CONNECT head are the tunnel's first: a TLS hello among
    // them is inspected like one that comes later.
    if (session.browser_pending.empty()) {
      inspection.await_client_hello(ex);
    } else {
      inspection.start_inspected_tunnel(ex, session.browser_pending);
    }
    return;
  }
  // Bytes the browser sent behind its request head go first.
  tunnel::take_over(session, std::exchange(session.browser_pending, std::string()));
}
