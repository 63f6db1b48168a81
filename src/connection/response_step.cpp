#include "connection/response_step.hpp"

#include <limits>

#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/filtering_step.hpp"
#include "connection/parent_proxy_step.hpp"
#include "connection/tunnel_entry.hpp"
#include "http/ascii_text.hpp"
#include "http/framing_rules.hpp"
#include "http/head_reader.hpp"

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

void response_step::read_server_headers(const session_core::exchange_ptr& ex) {
  read_from_server(ex, session.server_buffer.size(), &response_step::handle_server_read_headers);
}

void response_step::read_from_server(const session_core::exchange_ptr& ex, std::size_t room,
                                     read_handler handler) {
  session.server_stream->async_read_some(session.server_buffer.buffer(room),
                                        session.next(this, handler, ex));
}

void response_step::handle_server_read_headers(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error,
                                               std::size_t bytes) {
  static constexpr session_step::name step{"void connection::handle_server_read_headers"};
  if (error && dropped_by_server(error) && resend(ex, error)) return;
  if (!session.step_succeeded(error, &step)) return;
  ex->response_text.append(session.server_buffer.data(), bytes);
  examine_response_text(ex);
}

void response_step::examine_response_text(const session_core::exchange_ptr& ex) {
  bool incomplete = false;
  const auto found = session.whole_head(ex->response_text, "Response", incomplete);
  if (incomplete) read_server_headers(ex);
  if (!found) return;
  const head_reader::scan& head = *found;
  ex->body_received = static_cast<std::int64_t>(ex->response_text.size() - head.size);

  const head_reader::response_head read =
      head_reader::read_response(ex->response_text, head, ex->response, ex->request.method());
  if (!read.refusal.empty()) {
    session.give_up(read.refusal);
    return;
  }
  const std::string& status = ex->response.status_code();
  if (status == "101") {
    // The protocol switched: from here on both directions are plain bytes.
    tunnels.open_tunnel(ex, std::move(ex->response_text));
    return;
  }
  if (status.size() == 3 && status[0] == '1') {
    relay_interim_response(ex, head.size);
    return;
  }
  if (status == "407" && ex->through_parent) {
    // The parent wants credentials calmpage holds, not the browser: a prompt there
    // could never be answered.
    parents.fail(ex, *ex->settings->parent_proxy, "answered 407 " + ex->response.reason());
    return;
  }

  if (!read.length_error.empty()) {
    quarn::log(quarn::error, boost::format("[%1%]bad_lexical_cast on Content-Length: %2%") %
                                 session.id % read.length_error);
  }
  ex->response_length = read.length;
  const bool filter = filtering.should_filter(*ex, read.parsed);
  session.keep_alive = both_sides_allow_keep_alive(*ex, ex->response.version());
  switch (read.framing) {
    case body_framing::none:
      drop_surplus(*ex, head.size, 0);
      write_response_text(ex);
      break;
    case body_framing::chunked: relay_chunked_response(ex, head.size, filter); break;
    case body_framing::length:
    case body_framing::until_close: relay_plain_response(ex, head.size, filter); break;
  }
}

bool response_step::both_sides_allow_keep_alive(const exchange& ex,
                                                const std::string& response_version) {
  const std::string connection_value = http_text::to_lower(ex.response.get_header("Connection"));
  const std::string proxy_connection =
      http_text::to_lower(ex.request.get_header("Proxy-Connection"));
  return framing_rules::allows_keep_alive(ex.request.version(), proxy_connection) &&
         framing_rules::allows_keep_alive(response_version, connection_value) &&
         // Which of two lengths the browser believes is unknown, so nothing may follow.
         !ex.response.content_lengths_conflict();
}

void response_step::drop_surplus(exchange& ex, std::size_t head_size, std::int64_t body_bytes) {
  // Bytes beyond the end of this response cannot belong to anything we asked for.
  if (ex.body_received <= body_bytes) return;
  ex.response_text.resize(head_size + static_cast<std::size_t>(body_bytes));
  ex.body_received = body_bytes;
  close_quietly(session.server_socket);
}

void response_step::relay_chunked_response(const session_core::exchange_ptr& ex,
                                           std::size_t head_size, bool filter) {
  ex->response_chunks.reset();
  const std::size_t framed = ex->response_chunks.feed(ex->response_text.data() + head_size,
                                                      ex->response_text.size() - head_size);
  if (ex->response_chunks.failed()) {
    session.give_up("Bad chunked response body.");
    return;
  }
  ex->response_done = ex->response_chunks.done();
  drop_surplus(*ex, head_size, static_cast<std::int64_t>(framed));
  if (filter) {
    filtering.hand_over_to_fetcher(ex, head_size, true);
    return;
  }
  asio::async_write(*session.browser_stream, asio::buffer(ex->response_text),
                    session.next(this, &response_step::handle_browser_write_chunk, ex));
}

void response_step::relay_plain_response(const session_core::exchange_ptr& ex,
                                         std::size_t head_size, bool filter) {
  // A kept connection without a length: only a GET answered with 200 is taken to have a
  // body (up to the server's close); anything else ends with its head, and so does the
  // browser connection, as the browser cannot know where such a response ends.
  if (session.keep_alive && ex->response_length == -1 &&
      !(ex->request.method() == "GET" && ex->response.status_code() == "200")) {
    ex->response_done = true;
    session.keep_alive = false;
  }
  if (ex->response_length >= 0) drop_surplus(*ex, head_size, ex->response_length);
  // A response taken to have no body is relayed as its head, never fetched.
  if (filter && !ex->response_done) {
    filtering.hand_over_to_fetcher(ex, head_size, false);
    return;
  }
  write_response_text(ex);
}

void response_step::write_response_text(const session_core::exchange_ptr& ex) {
  asio::async_write(*session.browser_stream, asio::buffer(ex->response_text),
                    session.next(this, &response_step::handle_browser_write, ex));
}

void response_step::relay_interim_response(const session_core::exchange_ptr& ex,
                                           std::size_t head_size) {
  static constexpr session_step::name step{"void connection::handle_browser_write_interim"};
  // The final response follows the interim one; its bytes stay in response_text.
  ex->interim_text.assign(ex->response_text, 0, head_size);
  ex->response_text.erase(0, head_size);
  asio::async_write(
      *session.browser_stream, asio::buffer(ex->interim_text),
      session.then(step, [this, ex] { examine_response_text(ex); }));
}

void response_step::handle_browser_write_chunk(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error,
                                               std::size_t) {
  static constexpr session_step::name step{"void connection::handle_browser_write_chunk"};
  if (!session.step_succeeded(error, &step)) return;
  if (ex->response_done) {
    response_out(ex);
    return;
  }
  read_from_server(ex, session.server_buffer.size(), &response_step::handle_server_read_body_chunk);
}

void response_step::handle_server_read_body_chunk(const session_core::exchange_ptr& ex,
                                                  const boost::system::error_code& error,
                                                  std::size_t bytes) {
  static constexpr session_step::name step{"void connection::handle_server_read_body_chunk"};
  // End of file included: the body stopped before its final chunk, and closing is the
  // only way to tell the browser that it is cut short.
  if (!session.step_succeeded(error, &step)) return;
  const std::size_t framed = ex->response_chunks.feed(session.server_buffer.data(), bytes);
  if (ex->response_chunks.failed()) {
    session.give_up("Bad chunked response body.");
    return;
  }
  ex->response_done = ex->response_chunks.done();
  if (framed < bytes) close_quietly(session.server_socket);  // surplus after the final chunk
  ex->body_received += static_cast<std::int64_t>(framed);
  asio::async_write(*session.browser_stream, session.server_buffer.buffer(framed),
                    session.next(this, &response_step::handle_browser_write_chunk, ex));
}

void response_step::handle_browser_write(const session_core::exchange_ptr& ex,
                                         const boost::system::error_code& error, std::size_t) {
  static constexpr session_step::name step{"void connection::handle_browser_write"};
  if (!session.step_succeeded(error, &step)) return;
  if (ex->response_done ||
      (ex->response_length != -1 && ex->body_received >= ex->response_length)) {
    response_out(ex);
    return;
  }
  if (splice_body(ex)) return;
  std::size_t room = session.server_buffer.size();
  if (ex->response_length != -1) {
    // Never read past the body: the connection may carry the next response.
    room = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(room), ex->response_length - ex->body_received));
  }
  read_from_server(ex, room, &response_step::handle_server_read_body);
}

void response_step::handle_server_read_body(const session_core::exchange_ptr& ex,
                                            const boost::system::error_code& error,
                                            std::size_t bytes) {
  static constexpr session_step::name step{"void connection::handle_server_read_body"};
  // The server's close is no failure here: it ends a body of unknown length.
  const bool server_closed = error == asio::error::eof;
  if (!session.step_succeeded(server_closed ? boost::system::error_code() : error,
                              &step)) {
    return;
  }
  ex->body_received += static_cast<std::int64_t>(bytes);
  if (server_closed || bytes == 0) {
    // Nothing follows on the upstream connection, and the browser learns of the end
    // only by its own connection's close.
    ex->response_done = true;
    session.keep_alive = false;
  }
  asio::async_write(*session.browser_stream, session.server_buffer.buffer(bytes),
                    session.next(this, &response_step::handle_browser_write, ex));
}

void response_step::relay_after_write(const session_core::exchange_ptr& ex, bool chunked,
                                      const boost::system::error_code& error, std::size_t bytes) {
  if (chunked) {
    handle_browser_write_chunk(ex, error, bytes);
  } else {
    handle_browser_write(ex, error, bytes);
  }
}

bool response_step::splice_body(const session_core::exchange_ptr& ex) {
  if (session.browser_stream->secured() || session.server_stream->secured()) {
    return false;  // TLS has no pipe
  }
  const bool until_close = ex->response_length == -1;
  const std::int64_t owed = until_close ? 0 : ex->response_length - ex->body_received;
  // A body that fits in one buffer is done sooner by one read and one write.
  if (!until_close && owed <= static_cast<std::int64_t>(session.server_buffer.size())) {
    return false;
  }
  splice_pipe* pipe = session.pipes.server_to_browser();
  if (pipe == nullptr) return false;
  std::size_t most = std::numeric_limits<std::size_t>::max();
  if (!until_close && static_cast<std::uint64_t>(owed) < most)
    most = static_cast<std::size_t>(owed);
  // The whole rest of the body in one transfer. Capturing the session and the exchange
  // by reference is safe: the transfer's handler holds both for as long as it runs.
  exchange* counted = ex.get();
  session_core* moving = &session;
  pipe->async_splice(
      session.server_socket, session.browser_socket, most,
      [moving, counted](std::size_t bytes) {
        moving->idle = false;
        counted->body_received += static_cast<std::int64_t>(bytes);
      },
      session.next(this, &response_step::handle_server_body_spliced, ex));
  return true;
}

void response_step::handle_server_body_spliced(const session_core::exchange_ptr& ex,
                                               const boost::system::error_code& error, std::size_t,
                                               bool while_writing) {
  static constexpr session_step::name server_body_spliced_send_step{
      "void connection::handle_server_body_spliced(send_err)"};
  static constexpr session_step::name server_body_spliced_step{
      "void connection::handle_server_body_spliced"};
  // The server's close is no failure while reading: it ends a body of unknown length
  // (and cuts a counted one short, which the check below then finds).
  const bool server_closed = error == asio::error::eof && !while_writing;
  if (!session.step_succeeded(server_closed ? boost::system::error_code() : error,
                              while_writing ? &server_body_spliced_send_step
                                            : &server_body_spliced_step)) {
    return;
  }
  if (server_closed) {
    ex->response_done = true;
    session.keep_alive = false;
  }
  // Every byte moved is with the browser (counted as it went): on as after a write.
  handle_browser_write(ex, boost::system::error_code(), 0);
}
