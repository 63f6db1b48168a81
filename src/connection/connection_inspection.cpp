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
//                                  start: requests inside the tunnel
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/connection.hpp"
#include "connection/tls/bad_gateway_page.hpp"
#include "connection/tls/client_hello_sniff.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "connection/tls/site_context_cache.hpp"
#include "connection/tls/site_name.hpp"
#include "connection/tls/upstream_verification.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

bool connection::should_inspect(const exchange& ex) const {
  return https_filtering && ex.request.is_connect() && inspected_host.empty() &&
         !settings->is_https_filtering_exempt(
             tls::normalized_tunnel_target(ex.request.host(), ex.request.port()));
}

void connection::await_client_hello(const exchange_ptr& ex) {
  browser_socket.async_wait(tcp::socket::wait_read,
                            next(&connection::handle_client_hello_readable, ex));
}

void connection::handle_client_hello_readable(const exchange_ptr& ex,
                                              const boost::system::error_code& error) {
  if (!step_succeeded(error)) return;
  // Looked at, not taken: whichever way the tunnel goes, these bytes come first.
  char first[5];
  boost::system::error_code peek_error;
  const std::size_t seen =
      browser_socket.receive(asio::buffer(first), tcp::socket::message_peek, peek_error);
  if (!peek_error && seen == 0) peek_error = asio::error::eof;  // gone without a byte
  if (!step_succeeded(peek_error)) return;
  start_inspected_tunnel(ex, std::string_view(first, seen));
}

void connection::start_inspected_tunnel(const exchange_ptr& ex, std::string_view first) {
  auto start = tls::classify_tunnel_start(first);
  if (start == tls::tunnel_start::need_more_bytes) {
    // Waiting again would wake at once for the same bytes: the first one decides.
    start = first[0] == 0x16 ? tls::tunnel_start::tls_handshake : tls::tunnel_start::not_tls;
  }
  if (start == tls::tunnel_start::not_tls) {
    hand_over_to_tunnel(std::exchange(browser_pending, std::string()));
    return;
  }
  inspected_host = ex->request.host();
  inspected_port = ex->request.port();
  std::shared_ptr<asio::ssl::context> site;
  try {
    site = https_filtering->sites->context_for(inspected_host);
  } catch (const std::exception& e) {
    give_up("No certificate for " + inspected_host + ": " + e.what());
    return;
  }
  auto& browser_tls = browser_stream.start_tls(std::move(site));
  if (browser_pending.empty()) {
    browser_tls.async_handshake(asio::ssl::stream_base::server,
                                next(&connection::handle_browser_handshake, ex));
    return;
  }
  // The browser sent its hello with the CONNECT head: the handshake starts from those
  // bytes, which stay untouched until it ends.
  browser_tls.async_handshake(
      asio::ssl::stream_base::server, asio::buffer(browser_pending),
      [self = shared_from_this(), ex](const boost::system::error_code& error, std::size_t used) {
        // Bytes past the handshake would be records of a stream not yet set up.
        const bool whole = used == self->browser_pending.size();
        self->browser_pending.clear();
        self->handle_browser_handshake(
            ex, error || whole ? error : asio::error::make_error_code(asio::error::invalid_argument));
      });
}

void connection::handle_browser_handshake(const exchange_ptr& ex,
                                          const boost::system::error_code& error) {
  // A browser that does not trust the authority ends here, with its alert's words.
  if (!step_succeeded(error, &session_step::browser_handshake, " (" + inspected_host + ")")) {
    return;
  }
  // The origin's TCP connection was made for the CONNECT; TLS goes over it now.
  secure_upstream(ex);
}

void connection::secure_upstream(const exchange_ptr& ex) {
  auto& upstream = server_stream.start_tls(https_filtering->upstream);
  try {
    tls::prepare_upstream_connection(upstream.native_handle(), inspected_host);
  } catch (const std::exception& e) {
    give_up("Cannot check a certificate for " + inspected_host + ": " + e.what());
    return;
  }
  upstream.async_handshake(asio::ssl::stream_base::client,
                           next(&connection::handle_server_handshake, ex));
}

void connection::handle_server_handshake(const exchange_ptr& ex,
                                         const boost::system::error_code& error) {
  if (closed) return;
  if (error) {
    // Never relayed past a certificate that fails: the browser learns why, in a page
    // inside the connection it trusts, and the session ends.
    const std::string reason =
        tls::describe_upstream_handshake_failure(server_stream.tls().native_handle(), error);
    quarn::log(quarn::warning, boost::format("[%1%]Refused origin %2%:%3%: %4%") % id %
                                   inspected_host % inspected_port % reason);
    refusal_text = tls::bad_gateway_response(inspected_host, reason);
    asio::async_write(browser_stream, asio::buffer(refusal_text),
                      next(&connection::handle_refusal_written));
    return;
  }
  if (!step_succeeded(error)) return;
  if (ex->request.is_connect()) {
    previous_exchange = ex;
    start();  // the first request inside the tunnel
  } else if (ex->request_resent) {
    send_request_text(ex);  // the upstream form is already in request_text
  } else {
    forward_request(ex);
  }
}

void connection::handle_refusal_written(const boost::system::error_code&, std::size_t) {
  end_after_response();
}
