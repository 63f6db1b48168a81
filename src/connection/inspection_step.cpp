/*
 * Decides whether an answered CONNECT tunnel is inspected, and carries an inspected one through
 * its two TLS handshakes. Control runs await_client_hello, handle_client_hello_readable (which
 * peeks the first bytes), start_inspected_tunnel (a plain relay, or the browser-side handshake
 * with the site's context), handle_browser_handshake, secure_upstream, and
 * handle_server_handshake, which hands the exchange to tunnel_ready or upstream_secured. Most
 * steps continue through session.next and stop when session.step_succeeded turns down their error.
 * inspected_host and inspected_port, set once the tunnel proves to be TLS, name the target in
 * exemptions and log lines.
 */
#include "connection/inspection_step.hpp"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/proxy_state.hpp"
#include "connection/tls/bad_gateway_page.hpp"
#include "connection/tls/client_hello_sniff.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "connection/tls/inspection_failures.hpp"
#include "connection/tls/site_context_cache.hpp"
#include "connection/tls/site_name.hpp"
#include "connection/tls/upstream_verification.hpp"
#include "connection/tunnel.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

bool inspection_step::should_inspect(const exchange& ex) const {
  // A session that already carries an inspected host never starts a second inspection, and only a
  // CONNECT with filtering set up can start one.
  if (!session.https_filtering || !ex.request.is_connect() || !session.inspected_host.empty()) {
    return false;
  }
  // The target is normalised once and checked against the configured exemptions and then the
  // learned ones; without shared state only the configured list counts.
  const std::string target = tls::normalized_tunnel_target(ex.request.host(), ex.request.port());
  return !ex.settings->is_https_filtering_exempt(target) &&
         (session.state == nullptr || !session.state->learned_exemptions.covers(target));
}

void inspection_step::learn_exemption(const exchange& ex, const std::string& reason) {
  // Without shared state there is no exemption list to learn into, so nothing is learned.
  if (session.state == nullptr) return;
  // The target comes from inspected_host and inspected_port, not from `ex`'s request, so it names
  // the tunnel even when `ex` is a later request inside it.
  tls::learn_exemption(session.state->learned_exemptions, session.id,
                       tls::normalized_tunnel_target(session.inspected_host, session.inspected_port),
                       reason, ex.settings->values.learned_exemption_hours);
}

void inspection_step::await_client_hello(const session_core::exchange_ptr& ex) {
  session.browser_socket.async_wait(
      tcp::socket::wait_read,
      session.next(this, &inspection_step::handle_client_hello_readable, ex));
}

void inspection_step::handle_client_hello_readable(const session_core::exchange_ptr& ex,
                                                   const boost::system::error_code& error) {
  if (!session.step_succeeded(error)) return;
  // Looked at, not taken: whichever way the tunnel goes, these bytes come first.
  char first[5];
  // A separate error code makes a failed peek end the session through step_succeeded, the same way
  // an asynchronous error does.
  boost::system::error_code peek_error;
  const std::size_t seen =
      session.browser_socket.receive(asio::buffer(first), tcp::socket::message_peek, peek_error);
  // A socket that woke as readable but peeks zero bytes without an error has been closed by the
  // browser; as eof, it ends the session.
  if (!peek_error && seen == 0) peek_error = asio::error::eof;  // gone without a byte
  if (!session.step_succeeded(peek_error)) return;
  start_inspected_tunnel(ex, std::string_view(first, seen));
}

void inspection_step::start_inspected_tunnel(const session_core::exchange_ptr& ex,
                                             std::string_view first) {
  auto start = tls::classify_tunnel_start(first);
  // With at least one byte seen, a first byte of 0x16 counts as a handshake and anything else as
  // not TLS.
  if (start == tls::tunnel_start::need_more_bytes) {
    // Waiting again would wake at once for the same bytes: the first one decides.
    start = first[0] == 0x16 ? tls::tunnel_start::tls_handshake : tls::tunnel_start::not_tls;
  }
  if (start == tls::tunnel_start::not_tls) {
    // The bytes that came with the CONNECT head are moved out of browser_pending, so the tunnel
    // relays them once and browser_pending is left empty.
    tunnel::take_over(session, std::exchange(session.browser_pending, std::string()));
    return;
  }
  // Set before the certificate lookup, so give_up, learn_exemption and the logs all name this
  // target.
  session.inspected_host = ex->request.host();
  session.inspected_port = ex->request.port();
  std::shared_ptr<asio::ssl::context> site;
  try {
    // A lookup that throws ends the session; the tunnel is not relayed uninspected instead.
    site = session.https_filtering->sites->context_for(session.inspected_host);
  } catch (const std::exception& e) {
    session.give_up("No certificate for " + session.inspected_host + ": " + e.what());
    return;
  }
  auto& browser_tls = session.browser_stream->start_tls(std::move(site));
  session.browser_buffer.hold_tls_records();
  session.server_buffer.hold_tls_records();
  // With nothing pending, the hello is still in the socket and the handshake reads it there
  // itself.
  if (session.browser_pending.empty()) {
    browser_tls.async_handshake(asio::ssl::stream_base::server,
                                session.next(this, &inspection_step::handle_browser_handshake, ex));
    return;
  }
  // The browser sent its hello with the CONNECT head: the handshake starts from those
  // bytes, which stay untouched until it ends.
  browser_tls.async_handshake(
      asio::ssl::stream_base::server, asio::buffer(session.browser_pending),
      [this, self = session.shared_from_this(), ex](const boost::system::error_code& error,
                                                    std::size_t used) {
        // Bytes past the handshake would be records of a stream not yet set up.
        const bool whole = used == session.browser_pending.size();
        // Cleared on every outcome. For example, 517 pending bytes with 300 used by the handshake
        // leave 217 unread, and the step then fails with invalid_argument.
        session.browser_pending.clear();
        handle_browser_handshake(
            ex,
            error || whole ? error : asio::error::make_error_code(asio::error::invalid_argument));
      });
}

void inspection_step::handle_browser_handshake(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error) {
  // Names this step in what step_succeeded reports on failure, together with the host.
  static constexpr session_step::name step{"void connection::handle_browser_handshake"};
  // A browser that does not trust the authority ends here, with its alert's words.
  if (const auto refusal = tls::refused_certificate_alert(error);
      refusal && session.state != nullptr) {
    // Recorded before the success check, which ends the session on this same error, so the refusal
    // is still learned.
    session.state->learned_exemptions.note_browser_refusal(
        tls::normalized_tunnel_target(session.inspected_host, session.inspected_port));
    learn_exemption(*ex, *refusal);
  }
  if (!session.step_succeeded(error, &step, " (" + session.inspected_host + ")")) {
    return;
  }
  // The origin's TCP connection was made for the CONNECT; TLS goes over it now.
  secure_upstream(ex);
}

void inspection_step::secure_upstream(const session_core::exchange_ptr& ex) {
  // The upstream context is the shared one from https_filtering; the connection is prepared for
  // this host, and a throw ends the session before any handshake.
  auto& upstream = session.server_stream->start_tls(session.https_filtering->upstream);
  try {
    tls::prepare_upstream_connection(upstream.native_handle(), session.inspected_host);
  } catch (const std::exception& e) {
    session.give_up("Cannot check a certificate for " + session.inspected_host + ": " + e.what());
    return;
  }
  upstream.async_handshake(asio::ssl::stream_base::client,
                           session.next(this, &inspection_step::handle_server_handshake, ex));
}

void inspection_step::handle_server_handshake(const session_core::exchange_ptr& ex,
                                              const boost::system::error_code& error) {
  // Only `closed` is checked at first: a handshake error must still reach the 502 page below, not
  // the plain failure path.
  if (session.closed) return;
  // The origin is judged whether or not the handshake failed, so a reason it gives is learned even
  // on success.
  if (const auto why =
          tls::uninspectable_origin(session.server_stream->tls().native_handle(), error)) {
    learn_exemption(*ex, *why);
  }
  if (error) {
    // Never relayed past a certificate that fails: the browser learns why, in a page
    // inside the connection it trusts, and the session ends.
    const std::string reason = tls::describe_upstream_handshake_failure(
        session.server_stream->tls().native_handle(), error);
    quarn::log(quarn::warning, boost::format("[%1%]Refused origin %2%:%3%: %4%") % session.id %
                                   session.inspected_host % session.inspected_port % reason);
    session.refuse(tls::bad_gateway_response(session.inspected_host, reason));
    return;
  }
  if (!session.step_succeeded(error)) return;
  // A CONNECT exchange opens the tunnel; any other exchange is a request inside it whose new
  // origin connection is now secured.
  if (ex->request.is_connect()) {
    tunnel_ready(ex);  // the first request inside the tunnel
  } else {
    upstream_secured(ex);
  }
}
