// Upstream side of a session: re-using or opening the connection to the origin server,
// and forwarding the request head and body.
#include <algorithm>
#include <sstream>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"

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

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace

void connection::connect_to_server() {
  upstream_reused = connected && server_socket.is_open() && !request.is_connect() &&
                    request.host() == connected_host && request.port() == connected_port;
  if (upstream_reused) {
    forward_request();
    return;
  }
  connected_host = request.host();
  connected_port = request.port();
  resolve_and_connect();
}

void connection::resolve_and_connect() {
  // A numeric IPv4 host needs no resolver. Asking it anyway fails on a machine whose
  // only IPv4 address is the loopback one (the address-configured flag), which would
  // break local servers and offline use.
  boost::system::error_code not_numeric;
  const auto address = asio::ip::make_address_v4(connected_host, not_numeric);
  unsigned short port = 0;
  if (!not_numeric && parse_port(connected_port, port)) {
    close_quietly(server_socket);
    endpoints.assign(1, tcp::endpoint(address, port));
    endpoint_index = 0;
    connect_to_endpoint();
    return;
  }
  resolver.async_resolve(
      tcp::v4(), connected_host, connected_port, tcp::resolver::address_configured,
      asio::bind_executor(strand, boost::bind(&connection::handle_resolve, shared_from_this(),
                                              asio::placeholders::error,
                                              asio::placeholders::results)));
}

void connection::handle_resolve(const boost::system::error_code& error,
                                const tcp::resolver::results_type& results) {
  const boost::system::error_code failure =
      error || !results.empty() ? error : make_error_code(asio::error::host_not_found);
  if (failure && !closed && serve_from_cache(true)) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_resolve: %2% (but I had a "
                             "cache hit)") %
                   id % failure.message());
    return;
  }
  if (!step_succeeded(failure, "void connection::handle_resolve")) return;
  // Drops a connection kept from an earlier request to another host.
  close_quietly(server_socket);
  if (results.begin()->endpoint().address().is_v6()) {
    give_up("ERROR on void connection::handle_resolve: ignore ipv6");
    return;
  }
  endpoints.clear();
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  endpoint_index = 0;
  connect_to_endpoint();
}

void connection::connect_to_endpoint() {
  server_stream.end_tls();  // a TLS session belongs to the connection it was made on
  server_socket.async_connect(endpoints[endpoint_index],
                              boost::bind(&connection::handle_connect, shared_from_this(),
                                          asio::placeholders::error));
}

bool connection::connect_to_next_endpoint() {
  if (endpoint_index + 1 >= endpoints.size()) return false;
  ++endpoint_index;
  idle = false;  // a failed attempt is progress too: the next address is tried
  close_quietly(server_socket);
  connect_to_endpoint();
  return true;
}

void connection::handle_connect(const boost::system::error_code& error) {
  if (error && !closed && connect_to_next_endpoint()) return;
  // The address tried last and the request, for the error line.
  const std::string tried =
      error ? " (" + endpoints[endpoint_index].address().to_string() + ") [" + request.uri() + "]"
            : std::string();
  if (error && !closed && serve_from_cache(true)) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_connect: %2%%3% but had a "
                             "cache hit.") %
                   id % error.message() % tried);
    return;
  }
  if (!step_succeeded(error, "void connection::handle_connect", tried)) return;
  connected = true;
  boost::system::error_code ignored;
  server_socket.set_option(tcp::no_delay(true), ignored);
  if (!inspected_host.empty()) {
    secure_upstream();  // goes on from the handshake
  } else if (request.is_connect()) {
    open_tunnel(request.version() + " 200 Connection established\r\n" +
                "Proxy-Agent: calmpage\r\n\r\n");
  } else if (request_resent) {
    send_request_text();  // the upstream form is already in request_text
  } else {
    forward_request();
  }
}

void connection::forward_request() {
  if (!request.has_header("Host")) {
    // The port belongs in Host whenever it is not the default one.
    request.add_header("Host", connected_port == "80" ? connected_host
                                                      : connected_host + ":" + connected_port);
  }
  std::ostringstream upstream;
  request.write_upstream_head(upstream, accept_encoding_upstream());
  response_text.clear();
  interim_text.clear();
  request_text = upstream.str();

  // Body bytes that came with the head go out with it; anything beyond the body is
  // the browser's next request and stays pending.
  request_body_sent = 0;
  request_held_whole = true;
  if (request_framing == body_framing::length) {
    const auto part = static_cast<std::size_t>(
        std::min<std::uint64_t>(browser_pending.size(), request_body_length));
    request_text.append(browser_pending, 0, part);
    browser_pending.erase(0, part);
    request_body_sent = part;
    request_held_whole = request_body_sent == request_body_length;
  } else if (request_framing == body_framing::chunked) {
    request_chunks.reset();
    const std::size_t part = request_chunks.feed(browser_pending.data(), browser_pending.size());
    if (request_chunks.failed()) {
      give_up("Bad chunked request body.");
      return;
    }
    request_text.append(browser_pending, 0, part);
    browser_pending.erase(0, part);
    request_held_whole = request_chunks.done();
  }
  send_request_text();
}

void connection::send_request_text() {
  if (request_framing == body_framing::none) {
    asio::async_write(server_stream, asio::buffer(request_text),
                      boost::bind(&connection::handle_server_write_request, shared_from_this(),
                                  asio::placeholders::error,
                                  asio::placeholders::bytes_transferred));
  } else {
    asio::async_write(server_stream, asio::buffer(request_text),
                      boost::bind(&connection::handle_server_write_post, shared_from_this(),
                                  asio::placeholders::error,
                                  asio::placeholders::bytes_transferred, true));
  }
}

bool connection::resend_on_fresh_connection(const boost::system::error_code& error) {
  // Only a kept connection that the server closed meanwhile qualifies, only once, and
  // only while nothing of the response has arrived and the whole request is at hand.
  if (closed || !upstream_reused || request_resent || !request_held_whole) return false;
  if (!response_text.empty() || !interim_text.empty()) return false;
  if (error == asio::error::operation_aborted) return false;
  request_resent = true;
  upstream_reused = false;
  idle = false;  // the request starts over: that is progress
  close_quietly(server_socket);
  resolve_and_connect();
  return true;
}

void connection::handle_server_write_request(const boost::system::error_code& error,
                                             std::size_t) {
  if (error && resend_on_fresh_connection(error)) return;
  if (!step_succeeded(error)) return;
  read_server_headers();
}

void connection::handle_server_write_post(const boost::system::error_code& error,
                                          std::size_t bytes, bool first) {
  if (error && first && resend_on_fresh_connection(error)) return;
  if (!step_succeeded(error)) return;
  // The head's write carried body bytes that forward_request already counted.
  if (!first && request_framing == body_framing::length) request_body_sent += bytes;
  const bool body_missing =
      (request_framing == body_framing::length && request_body_sent < request_body_length) ||
      (request_framing == body_framing::chunked && !request_chunks.done());
  if (body_missing) {
    read_browser_body();
  } else {
    read_server_headers();
  }
}

void connection::read_browser_body() {
  std::size_t room = browser_buffer.size();
  if (request_framing == body_framing::length) {
    // Never read past the body: what follows is the browser's next request.
    room = static_cast<std::size_t>(
        std::min<std::uint64_t>(room, request_body_length - request_body_sent));
  }
  browser_stream.async_read_some(
      browser_buffer.buffer(room),
      boost::bind(&connection::handle_browser_read_post_body, shared_from_this(),
                  asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_browser_read_post_body(const boost::system::error_code& error,
                                               std::size_t bytes) {
  // After a failure the request cannot be completed: the session closes at once
  // rather than wait for the timer.
  if (!step_succeeded(error, "connection::handle_browser_read_post_body")) return;
  std::size_t body_part = bytes;
  if (request_framing == body_framing::chunked) {
    body_part = request_chunks.feed(browser_buffer.data(), bytes);
    if (request_chunks.failed()) {
      give_up("Bad chunked request body.");
      return;
    }
    browser_pending.append(browser_buffer.data() + body_part, bytes - body_part);
  }
  asio::async_write(server_stream, browser_buffer.buffer(body_part),
                    boost::bind(&connection::handle_server_write_post, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred,
                                false));
}

void connection::read_server_headers() {
  server_stream.async_read_some(
      server_buffer.buffer(),
      boost::bind(&connection::handle_server_read_headers, shared_from_this(),
                  asio::placeholders::error, asio::placeholders::bytes_transferred));
}
