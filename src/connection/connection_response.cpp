// Response side of a session: the response head, the keep-alive decision, and the
// relay of the body by length, by chunk framing or until the server closes.

#include <boost/asio/write.hpp>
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

void connection::handle_server_read_headers(const exchange_ptr& ex,
                                            const boost::system::error_code& error,
                                            std::size_t bytes) {
  if (error && dropped_by_server(error) && resend_on_fresh_connection(ex, error)) return;
  if (!step_succeeded(error, &session_step::server_read_headers)) return;
  ex->response_text.append(server_buffer.data(), bytes);
  examine_response_text(ex);
}

void connection::examine_response_text(const exchange_ptr& ex) {
  const auto found =
      whole_head(ex, ex->response_text, "Response", &connection::read_server_headers);
  if (!found) return;
  const head_reader::scan& head = *found;
  ex->body_received = static_cast<std::int64_t>(ex->response_text.size() - head.size);

  const head_reader::response_head read = head_reader::read_response(
      ex->response_text, head, ex->response, ex->request.method());
  if (!read.refusal.empty()) {
    give_up(read.refusal);
    return;
  }
  const std::string& status = ex->response.status_code();
  if (status == "101") {
    // The protocol switched: from here on both directions are plain bytes.
    open_tunnel(ex, std::move(ex->response_text));
    return;
  }
  if (status.size() == 3 && status[0] == '1') {
    relay_interim_response(ex, head.size);
    return;
  }

  if (!read.length_error.empty()) {
    quarn::log(quarn::error, boost::format("[%1%]bad_lexical_cast on Content-Length: %2%") % id %
                                 read.length_error);
  }
  ex->response_length = read.length;
  const bool filter = should_filter(*ex, read.parsed);
  keep_alive = both_sides_allow_keep_alive(*ex, ex->response.version());
  switch (read.framing) {
    case body_framing::none:
      drop_surplus(*ex, head.size, 0);
      write_response_text(ex);
      break;
    case body_framing::chunked:
      relay_chunked_response(ex, head.size, filter);
      break;
    case body_framing::length:
    case body_framing::until_close:
      relay_plain_response(ex, head.size, filter);
      break;
  }
}

bool connection::both_sides_allow_keep_alive(const exchange& ex,
                                             const std::string& response_version) const {
  const std::string connection_value =
      http_text::to_lower(ex.response.get_header("Connection"));
  const std::string proxy_connection =
      http_text::to_lower(ex.request.get_header("Proxy-Connection"));
  return framing_rules::allows_keep_alive(ex.request.version(), proxy_connection) &&
         framing_rules::allows_keep_alive(response_version, connection_value) &&
         // Which of two lengths the browser believes is unknown, so nothing may follow.
         !ex.response.content_lengths_conflict();
}

void connection::drop_surplus(exchange& ex, std::size_t head_size, std::int64_t body_bytes) {
  // Bytes beyond the end of this response cannot belong to anything we asked for.
  if (ex.body_received <= body_bytes) return;
  ex.response_text.resize(head_size + static_cast<std::size_t>(body_bytes));
  ex.body_received = body_bytes;
  close_quietly(server_socket);
}

void connection::relay_chunked_response(const exchange_ptr& ex, std::size_t head_size,
                                        bool filter) {
  ex->response_chunks.reset();
  const std::size_t framed = ex->response_chunks.feed(ex->response_text.data() + head_size,
                                                      ex->response_text.size() - head_size);
  if (ex->response_chunks.failed()) {
    give_up("Bad chunked response body.");
    return;
  }
  ex->response_done = ex->response_chunks.done();
  drop_surplus(*ex, head_size, static_cast<std::int64_t>(framed));
  if (filter) {
    hand_over_to_fetcher(ex, head_size, true);
    return;
  }
  asio::async_write(browser_stream, asio::buffer(ex->response_text),
                    next(&connection::handle_browser_write_chunk, ex));
}

void connection::relay_plain_response(const exchange_ptr& ex, std::size_t head_size,
                                      bool filter) {
  // A kept connection without a length: only a GET answered with 200 is taken to have a
  // body (up to the server's close); anything else ends with its head, and so does the
  // browser connection, as the browser cannot know where such a response ends.
  if (keep_alive && ex->response_length == -1 &&
      !(ex->request.method() == "GET" && ex->response.status_code() == "200")) {
    ex->response_done = true;
    keep_alive = false;
  }
  if (ex->response_length >= 0) drop_surplus(*ex, head_size, ex->response_length);
  // A response taken to have no body is relayed as its head, never fetched.
  if (filter && !ex->response_done) {
    hand_over_to_fetcher(ex, head_size, false);
    return;
  }
  write_response_text(ex);
}

void connection::write_response_text(const exchange_ptr& ex) {
  asio::async_write(browser_stream, asio::buffer(ex->response_text),
                    next(&connection::handle_browser_write, ex));
}

void connection::relay_interim_response(const exchange_ptr& ex, std::size_t head_size) {
  // The final response follows the interim one; its bytes stay in response_text.
  ex->interim_text.assign(ex->response_text, 0, head_size);
  ex->response_text.erase(0, head_size);
  asio::async_write(browser_stream, asio::buffer(ex->interim_text),
                    next(&connection::handle_browser_write_interim, ex));
}

void connection::handle_browser_write_interim(const exchange_ptr& ex,
                                              const boost::system::error_code& error,
                                              std::size_t) {
  if (!step_succeeded(error, &session_step::browser_write_interim)) return;
  examine_response_text(ex);
}

void connection::handle_browser_write_chunk(const exchange_ptr& ex,
                                            const boost::system::error_code& error,
                                            std::size_t) {
  if (!step_succeeded(error, &session_step::browser_write_chunk)) return;
  if (ex->response_done) {
    finish_response(ex);
    return;
  }
  server_stream.async_read_some(server_buffer.buffer(),
                                next(&connection::handle_server_read_body_chunk, ex));
}

void connection::handle_server_read_body_chunk(const exchange_ptr& ex,
                                               const boost::system::error_code& error,
                                               std::size_t bytes) {
  // End of file included: the body stopped before its final chunk, and closing is the
  // only way to tell the browser that it is cut short.
  if (!step_succeeded(error, &session_step::server_read_body_chunk)) return;
  const std::size_t framed = ex->response_chunks.feed(server_buffer.data(), bytes);
  if (ex->response_chunks.failed()) {
    give_up("Bad chunked response body.");
    return;
  }
  ex->response_done = ex->response_chunks.done();
  if (framed < bytes) close_quietly(server_socket);  // surplus after the final chunk
  ex->body_received += static_cast<std::int64_t>(framed);
  asio::async_write(browser_stream, server_buffer.buffer(framed),
                    next(&connection::handle_browser_write_chunk, ex));
}

void connection::handle_browser_write(const exchange_ptr& ex,
                                      const boost::system::error_code& error, std::size_t) {
  if (!step_succeeded(error, &session_step::browser_write)) return;
  if (ex->response_done ||
      (ex->response_length != -1 && ex->body_received >= ex->response_length)) {
    finish_response(ex);
    return;
  }
  if (splice_body(ex)) return;
  std::size_t room = server_buffer.size();
  if (ex->response_length != -1) {
    // Never read past the body: the connection may carry the next response.
    room = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(room), ex->response_length - ex->body_received));
  }
  server_stream.async_read_some(server_buffer.buffer(room),
                                next(&connection::handle_server_read_body, ex));
}

void connection::handle_server_read_body(const exchange_ptr& ex,
                                         const boost::system::error_code& error,
                                         std::size_t bytes) {
  // The server's close is no failure here: it ends a body of unknown length.
  const bool server_closed = error == asio::error::eof;
  if (!step_succeeded(server_closed ? boost::system::error_code() : error,
                      &session_step::server_read_body)) {
    return;
  }
  ex->body_received += static_cast<std::int64_t>(bytes);
  if (server_closed || bytes == 0) {
    // Nothing follows on the upstream connection, and the browser learns of the end
    // only by its own connection's close.
    ex->response_done = true;
    keep_alive = false;
  }
  asio::async_write(browser_stream, server_buffer.buffer(bytes),
                    next(&connection::handle_browser_write, ex));
}

void connection::finish_response(const exchange_ptr& ex) {
  if (keep_alive) {
    previous_exchange = ex;
    start();
  } else {
    end_after_response();
  }
}
