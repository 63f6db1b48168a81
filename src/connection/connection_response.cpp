// Response side of a session: the response head, the keep-alive decision, and the
// relay of the body by length, by chunk framing or until the server closes.

#include <boost/asio/placeholders.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"
#include "http/framing_rules.hpp"
#include "http/head_reader.hpp"
#include "http/ascii_text.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

/// The server ended the connection, as a kept one may do between two requests.
bool dropped_by_server(const boost::system::error_code& error) {
  return error == asio::error::eof || error == asio::error::connection_reset ||
         error == asio::error::broken_pipe || error == asio::error::connection_aborted;
}

}  // namespace

void connection::handle_server_read_headers(const boost::system::error_code& error,
                                            std::size_t bytes) {
  if (error && dropped_by_server(error) && resend_on_fresh_connection(error)) return;
  if (!step_succeeded(error, "void connection::handle_server_read_headers")) return;
  response_text.append(server_buffer.data(), bytes);
  examine_response_text();
}

void connection::examine_response_text() {
  const head_reader::scan head = head_reader::find_head(response_text);
  if (head.where == head_reader::scan::state::oversized) {
    give_up("Response head over " + std::to_string(head_reader::max_head_size) +
            " bytes, refused.");
    return;
  }
  if (head.where == head_reader::scan::state::incomplete) {
    read_server_headers();
    return;
  }
  body_received = static_cast<std::int64_t>(response_text.size() - head.size);

  const head_reader::response_head read =
      head_reader::read_response(response_text, head, response, request.method());
  if (!read.refusal.empty()) {
    give_up(read.refusal);
    return;
  }
  const std::string status = response.status_code();
  if (status == "101") {
    // The protocol switched: from here on both directions are plain bytes.
    open_tunnel(std::move(response_text));
    return;
  }
  if (status.size() == 3 && status[0] == '1') {
    relay_interim_response(head.size);
    return;
  }

  if (!read.length_error.empty()) {
    quarn::log(quarn::error, boost::format("[%1%]bad_lexical_cast on Content-Length: %2%") % id %
                                 read.length_error);
  }
  response_length = read.length;
  const bool filter = should_filter(read.parsed);
  keep_alive = both_sides_allow_keep_alive(response.version());
  switch (read.framing) {
    case body_framing::none:
      drop_surplus(head.size, 0);
      write_response_text();
      break;
    case body_framing::chunked:
      relay_chunked_response(head.size, filter);
      break;
    case body_framing::length:
    case body_framing::until_close:
      relay_plain_response(head.size, filter, status);
      break;
  }
}

bool connection::both_sides_allow_keep_alive(const std::string& response_version) const {
  const std::string connection_value = http_text::to_lower(response.get_header("Connection"));
  const std::string proxy_connection = http_text::to_lower(request.get_header("Proxy-Connection"));
  return framing_rules::allows_keep_alive(request.version(), proxy_connection) &&
         framing_rules::allows_keep_alive(response_version, connection_value) &&
         // Which of two lengths the browser believes is unknown, so nothing may follow.
         !response.content_lengths_conflict();
}

void connection::drop_surplus(std::size_t head_size, std::int64_t body_bytes) {
  // Bytes beyond the end of this response cannot belong to anything we asked for.
  if (body_received <= body_bytes) return;
  response_text.resize(head_size + static_cast<std::size_t>(body_bytes));
  body_received = body_bytes;
  close_quietly(server_socket);
}

void connection::relay_chunked_response(std::size_t head_size, bool filter) {
  response_chunks.reset();
  const std::size_t framed =
      response_chunks.feed(response_text.data() + head_size, response_text.size() - head_size);
  if (response_chunks.failed()) {
    give_up("Bad chunked response body.");
    return;
  }
  response_done = response_chunks.done();
  drop_surplus(head_size, static_cast<std::int64_t>(framed));
  if (filter) {
    hand_over_to_fetcher(head_size, true);
    return;
  }
  asio::async_write(browser_stream, asio::buffer(response_text),
                    boost::bind(&connection::handle_browser_write_chunk, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::relay_plain_response(std::size_t head_size, bool filter,
                                      const std::string& status) {
  // A kept connection without a length: only a GET answered with 200 is taken to have a
  // body (up to the server's close); anything else ends with its head, and so does the
  // browser connection, as the browser cannot know where such a response ends.
  if (keep_alive && response_length == -1 && !(request.method() == "GET" && status == "200")) {
    response_done = true;
    keep_alive = false;
  }
  if (response_length >= 0) drop_surplus(head_size, response_length);
  // A response taken to have no body is relayed as its head, never fetched.
  if (filter && !response_done) {
    hand_over_to_fetcher(head_size, false);
    return;
  }
  write_response_text();
}

void connection::write_response_text() {
  asio::async_write(browser_stream, asio::buffer(response_text),
                    boost::bind(&connection::handle_browser_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::relay_interim_response(std::size_t head_size) {
  // The final response follows the interim one; its bytes stay in response_text.
  interim_text.assign(response_text, 0, head_size);
  response_text.erase(0, head_size);
  asio::async_write(browser_stream, asio::buffer(interim_text),
                    boost::bind(&connection::handle_browser_write_interim, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_browser_write_interim(const boost::system::error_code& error,
                                              std::size_t) {
  if (!step_succeeded(error, "void connection::handle_browser_write_interim")) return;
  examine_response_text();
}

void connection::handle_browser_write_chunk(const boost::system::error_code& error,
                                            std::size_t) {
  if (!step_succeeded(error, "void connection::handle_browser_write_chunk")) return;
  if (response_done) {
    finish_response();
    return;
  }
  server_stream.async_read_some(
      server_buffer.buffer(),
      boost::bind(&connection::handle_server_read_body_chunk, shared_from_this(),
                  asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_server_read_body_chunk(const boost::system::error_code& error,
                                               std::size_t bytes) {
  // End of file included: the body stopped before its final chunk, and closing is the
  // only way to tell the browser that it is cut short.
  if (!step_succeeded(error, "void connection::handle_server_read_body_chunk")) return;
  const std::size_t framed = response_chunks.feed(server_buffer.data(), bytes);
  if (response_chunks.failed()) {
    give_up("Bad chunked response body.");
    return;
  }
  response_done = response_chunks.done();
  if (framed < bytes) close_quietly(server_socket);  // surplus after the final chunk
  body_received += static_cast<std::int64_t>(framed);
  asio::async_write(browser_stream, server_buffer.buffer(framed),
                    boost::bind(&connection::handle_browser_write_chunk, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_browser_write(const boost::system::error_code& error, std::size_t) {
  if (!step_succeeded(error, "void connection::handle_browser_write")) return;
  if (response_done || (response_length != -1 && body_received >= response_length)) {
    finish_response();
    return;
  }
  if (splice_body()) return;
  std::size_t room = server_buffer.size();
  if (response_length != -1) {
    // Never read past the body: the connection may carry the next response.
    room = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(room), response_length - body_received));
  }
  server_stream.async_read_some(
      server_buffer.buffer(room),
      boost::bind(&connection::handle_server_read_body, shared_from_this(),
                  asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_server_read_body(const boost::system::error_code& error,
                                         std::size_t bytes) {
  // The server's close is no failure here: it ends a body of unknown length.
  const bool server_closed = error == asio::error::eof;
  if (!step_succeeded(server_closed ? boost::system::error_code() : error,
                      "void connection::handle_server_read_body")) {
    return;
  }
  body_received += static_cast<std::int64_t>(bytes);
  if (server_closed || bytes == 0) {
    // Nothing follows on the upstream connection, and the browser learns of the end
    // only by its own connection's close.
    response_done = true;
    keep_alive = false;
  }
  asio::async_write(browser_stream, server_buffer.buffer(bytes),
                    boost::bind(&connection::handle_browser_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::finish_response() {
  if (keep_alive) {
    start();
  } else {
    close();
  }
}
