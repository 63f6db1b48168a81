#include "connection/upstream_step.hpp"

#include <algorithm>
#include <optional>
#include <vector>
#include <sstream>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/cache_answer.hpp"
#include "connection/filtering_step.hpp"
#include "connection/inspection_step.hpp"
#include "connection/parent_proxy_step.hpp"
#include "connection/response_step.hpp"
#include "connection/tunnel_entry.hpp"
#include "http/loggable_text.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

/// A port written as a plain decimal number in 1..65535.
bool parse_port(const std::string& text, unsigned short& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<unsigned short>(value);
  return true;
}

/// The address a request's host names literally: dotted IPv4, or IPv6 in brackets.
std::optional<asio::ip::address> literal_address(const std::string& host) {
  boost::system::error_code not_an_address;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const auto address = asio::ip::make_address_v6(host.substr(1, host.size() - 2), not_an_address);
    if (!not_an_address && address.scope_id() == 0) return asio::ip::address(address);
    return std::nullopt;
  }
  const auto address = asio::ip::make_address_v4(host, not_an_address);
  if (not_an_address) return std::nullopt;
  return asio::ip::address(address);
}

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

/// The parent proxy the exchange goes through, or null when it connects directly.
const upstream::parent_proxy* parent_of(const exchange& ex) {
  return ex.settings && ex.settings->parent_proxy ? &*ex.settings->parent_proxy : nullptr;
}

/// Whether the exchange's connection goes to the parent and carries the request in
/// absolute form; a CONNECT, and every request inside an inspected tunnel, reaches its
/// origin through a tunnel the parent opens instead.
bool plain_through_parent(const exchange& ex, const session_core& session) {
  return parent_of(ex) != nullptr && !ex.request.is_connect() && session.inspected_host.empty();
}

}  // namespace

void upstream_step::connect_to_server(const session_core::exchange_ptr& ex) {
  if (ex->settings && !ex->settings->parent_proxy_problem.empty()) {
    parents.refuse_unusable(ex);
    return;
  }
  const request_headers_map& request = ex->request;
  // A connection to the parent serves a request to any origin: it is kept for the
  // parent, under a name no request's host can have.
  const bool via_parent = plain_through_parent(*ex, session);
  const std::string host = via_parent ? "parent " + parent_of(*ex)->host : request.host();
  const std::string port = via_parent ? parent_of(*ex)->port : request.port();
  ex->upstream_reused = session.connected && session.server_socket.is_open() &&
                        !request.is_connect() && host == session.connected_host &&
                        port == session.connected_port;
  if (ex->upstream_reused) {
    forward_request(ex);
    return;
  }
  session.connected_host = host;
  session.connected_port = port;
  resolve_and_connect(ex);
}

void upstream_step::resolve_and_connect(const session_core::exchange_ptr& ex) {
  // An address needs no resolver. Asking it anyway fails on a machine whose only IPv4
  // address is the loopback one (the address-configured flag), which would break local
  // servers and offline use.
  const upstream::parent_proxy* parent = parent_of(*ex);
  const std::string host = parent != nullptr ? parent->host : ex->request.host();
  const std::string port_text = parent != nullptr ? parent->port : ex->request.port();
  unsigned short port = 0;
  if (const auto address = literal_address(host); address && parse_port(port_text, port)) {
    close_quietly(session.server_socket);
    connect_to(ex, {tcp::endpoint(*address, port)});
    return;
  }
  session.resolver.resolve(host, port_text, session.strand,
                           session.next(this, &upstream_step::handle_resolve, ex));
}

void upstream_step::handle_resolve(const session_core::exchange_ptr& ex,
                                   const boost::system::error_code& error,
                                   host_resolver::endpoints found) {
  static constexpr session_step::name step{"void connection::handle_resolve"};
  if (error && !session.closed && cached.serve_from_cache(*ex, true)) {
    session.log_step_error(step, error.message() + " (but I had a cache hit)");
    return;
  }
  if (error && !session.closed && parent_of(*ex) != nullptr) {
    parents.fail(ex, *parent_of(*ex), "could not be found (" + error.message() + ")");
    return;
  }
  if (!session.step_succeeded(error, &step)) return;
  // Drops a connection kept from an earlier request to another host.
  close_quietly(session.server_socket);
  connect_to(ex, happy_eyeballs::attempt_order(found));
}

void upstream_step::connect_to(const session_core::exchange_ptr& ex,
                               std::vector<tcp::endpoint> addresses) {
  session.server_stream->end_tls();  // a TLS session belongs to the connection it was made on
  session.connecting =
      happy_eyeballs::race::start(session.strand, std::move(addresses), happy_eyeballs::attempt_delay,
                                  session.next(this, &upstream_step::handle_connect, ex));
}

void upstream_step::handle_connect(const session_core::exchange_ptr& ex,
                                   const boost::system::error_code& error, tcp::socket connected,
                                   const tcp::endpoint& address) {
  static constexpr session_step::name step{"void connection::handle_connect"};
  session.connecting.reset();
  if (!error) session.server_socket = std::move(connected);
  const request_headers_map& request = ex->request;
  // The address tried last and the request, for the error line.
  const std::string tried = error ? " (" + address.address().to_string() + ") [" +
                                        http_log::loggable_url(request.uri()) + "]"
                                  : std::string();
  if (error && !session.closed && cached.serve_from_cache(*ex, true)) {
    session.log_step_error(step,
                           error.message() + tried + " but had a cache hit.");
    return;
  }
  const upstream::parent_proxy* parent = parent_of(*ex);
  if (error && !session.closed && parent != nullptr && error != asio::error::operation_aborted) {
    parents.fail(ex, *parent,
                 "could not be connected to (" + error.message() + ", " +
                     address.address().to_string() + ")");
    return;
  }
  if (!session.step_succeeded(error, &step, tried)) return;
  session.connected = true;
  boost::system::error_code ignored;
  session.server_socket.set_option(tcp::no_delay(true), ignored);
  if (parent != nullptr && !plain_through_parent(*ex, session)) {
    parents.open_tunnel(ex, *parent,
                        request.is_connect() ? request.host() + ":" + request.port()
                                             : session.inspected_host + ":" +
                                                   session.inspected_port);
    return;  // goes on in connected_to_target
  }
  connected_to_target(ex);
}

void upstream_step::connected_to_target(const session_core::exchange_ptr& ex) {
  const request_headers_map& request = ex->request;
  if (!session.inspected_host.empty()) {
    inspection.secure_upstream(ex);  // goes on from the handshake
  } else if (request.is_connect()) {
    tunnels.open_tunnel(ex, request.version() + " 200 Connection established\r\n" +
                                "Proxy-Agent: calmpage\r\n\r\n");
  } else {
    send_on_new_connection(ex);
  }
}

void upstream_step::forward_request(const session_core::exchange_ptr& ex) {
  request_headers_map& request = ex->request;
  if (!request.has_header("Host")) {
    // The port belongs in Host whenever it is not the default one.
    const std::string port = request.port();
    request.add_header("Host", port == "80" ? request.host() : request.host() + ":" + port);
  }
  std::ostringstream upstream;
  ex->through_parent = plain_through_parent(*ex, session);
  request.write_upstream_head(upstream, filtering.accept_encoding_upstream(*ex),
                              ex->through_parent ? &parent_of(*ex)->authorization : nullptr);
  ex->response_text.clear();
  ex->interim_text.clear();
  ex->request_text = upstream.str();

  // Body bytes that came with the head go out with it; anything beyond the body is
  // the browser's next request and stays pending.
  ex->request_body_sent = 0;
  ex->request_held_whole = true;
  if (ex->request_framing == body_framing::length) {
    const auto part = static_cast<std::size_t>(
        std::min<std::uint64_t>(session.browser_pending.size(), ex->request_body_length));
    ex->request_text.append(session.browser_pending, 0, part);
    session.browser_pending.erase(0, part);
    ex->request_body_sent = part;
    ex->request_held_whole = ex->request_body_sent == ex->request_body_length;
  } else if (ex->request_framing == body_framing::chunked) {
    ex->request_chunks.reset();
    const std::size_t part =
        ex->request_chunks.feed(session.browser_pending.data(), session.browser_pending.size());
    if (ex->request_chunks.failed()) {
      session.give_up("Bad chunked request body.");
      return;
    }
    ex->request_text.append(session.browser_pending, 0, part);
    session.browser_pending.erase(0, part);
    ex->request_held_whole = ex->request_chunks.done();
  }
  send_request_text(ex);
}

void upstream_step::send_request_text(const session_core::exchange_ptr& ex) {
  if (ex->request_framing == body_framing::none) {
    asio::async_write(*session.server_stream, asio::buffer(ex->request_text),
                      session.next(this, &upstream_step::handle_server_write_request, ex));
  } else {
    asio::async_write(*session.server_stream, asio::buffer(ex->request_text),
                      session.next(this, &upstream_step::handle_server_write_post, ex, true));
  }
}

void upstream_step::send_on_new_connection(const session_core::exchange_ptr& ex) {
  if (ex->request_resent) {
    send_request_text(ex);  // the upstream form is already in request_text
  } else {
    forward_request(ex);
  }
}

bool upstream_step::resend_on_fresh_connection(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error) {
  // Only a kept connection that the server closed meanwhile qualifies, only once, and
  // only while nothing of the response has arrived and the whole request is at hand.
  if (session.closed || !ex->upstream_reused || ex->request_resent || !ex->request_held_whole) {
    return false;
  }
  if (!ex->response_text.empty() || !ex->interim_text.empty()) return false;
  if (error == asio::error::operation_aborted) return false;
  ex->request_resent = true;
  ex->upstream_reused = false;
  session.idle = false;  // the request starts over: that is progress
  close_quietly(session.server_socket);
  resolve_and_connect(ex);
  return true;
}

void upstream_step::handle_server_write_request(const session_core::exchange_ptr& ex,
                                                const boost::system::error_code& error,
                                                std::size_t) {
  if (error && resend_on_fresh_connection(ex, error)) return;
  if (!session.step_succeeded(error)) return;
  response.read_server_headers(ex);
}

void upstream_step::handle_server_write_post(const session_core::exchange_ptr& ex, bool first,
                                             const boost::system::error_code& error,
                                             std::size_t bytes) {
  if (error && first && resend_on_fresh_connection(ex, error)) return;
  if (!session.step_succeeded(error)) return;
  // The head's write carried body bytes that forward_request already counted.
  if (!first && ex->request_framing == body_framing::length) ex->request_body_sent += bytes;
  const bool body_missing =
      (ex->request_framing == body_framing::length &&
       ex->request_body_sent < ex->request_body_length) ||
      (ex->request_framing == body_framing::chunked && !ex->request_chunks.done());
  if (body_missing) {
    read_browser_body(ex);
  } else {
    response.read_server_headers(ex);
  }
}

void upstream_step::read_browser_body(const session_core::exchange_ptr& ex) {
  std::size_t room = session.browser_buffer.size();
  if (ex->request_framing == body_framing::length) {
    // Never read past the body: what follows is the browser's next request.
    room = static_cast<std::size_t>(
        std::min<std::uint64_t>(room, ex->request_body_length - ex->request_body_sent));
  }
  session.browser_stream->async_read_some(
      session.browser_buffer.buffer(room),
      session.next(this, &upstream_step::handle_browser_read_post_body, ex));
}

void upstream_step::handle_browser_read_post_body(const session_core::exchange_ptr& ex,
                                                  const boost::system::error_code& error,
                                                  std::size_t bytes) {
  static constexpr session_step::name step{"connection::handle_browser_read_post_body"};
  // After a failure the request cannot be completed: the session closes at once
  // rather than wait for the timer.
  if (!session.step_succeeded(error, &step)) return;
  std::size_t body_part = bytes;
  if (ex->request_framing == body_framing::chunked) {
    body_part = ex->request_chunks.feed(session.browser_buffer.data(), bytes);
    if (ex->request_chunks.failed()) {
      session.give_up("Bad chunked request body.");
      return;
    }
    session.browser_pending.append(session.browser_buffer.data() + body_part, bytes - body_part);
  }
  asio::async_write(*session.server_stream, session.browser_buffer.buffer(body_part),
                    session.next(this, &upstream_step::handle_server_write_post, ex, false));
}
