// Response side of a session: the response head, the keep-alive decision, and the
// relay of the body by length, by chunk framing or until the server closes.
#include <cerrno>
#include <limits>

#include <boost/asio/placeholders.hpp>
#include <boost/asio/write.hpp>
#include <boost/bind/bind.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"
#include "connection/framing_rules.hpp"
#include "http/ascii_text.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace

void connection::handle_server_read_headers(const boost::system::error_code& error,
                                            std::size_t bytes) {
  if (closed) return;
  if (error) {
    const bool dropped_by_server =
        error == asio::error::eof || error == asio::error::connection_reset ||
        error == asio::error::broken_pipe || error == asio::error::connection_aborted;
    if (dropped_by_server && resend_on_fresh_connection(error)) return;
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_server_read_headers: %2%") %
                   id % error.message());
    close();
    return;
  }
  idle = false;
  response_text.append(server_buffer.data(), bytes);
  examine_response_text();
}

void connection::examine_response_text() {
  std::string eol;
  const auto head_size = framing_rules::find_head_end(response_text, eol);
  const bool oversized = head_size == std::string::npos ? response_text.size() > max_head_size
                                                        : head_size > max_head_size;
  if (oversized) {
    quarn::log(quarn::error, boost::format("[%1%]Response head over %2% bytes, refused.") % id %
                                 max_head_size);
    close();
    return;
  }
  if (head_size == std::string::npos) {
    read_server_headers();
    return;
  }
  body_received = static_cast<std::int64_t>(response_text.size() - head_size);

  const std::string first_line = http_text::trim(response_text.substr(0, response_text.find('\n')));
  // The first line is checked here instead; a head that did not parse is not filtered.
  const bool head_parsed = response.parse(response_text, eol);
  if (first_line.size() <= 8) {
    quarn::log(quarn::error,
               boost::format("[%1%]Couldn't parse first response line: %2%") % id % first_line);
    close();
    return;
  }
  response_version = first_line.substr(0, 8);
  const std::string status = framing_rules::status_code_of(first_line);

  if (status == "101") {
    // The protocol switched: from here on both directions are plain bytes.
    open_tunnel(std::move(response_text));
    return;
  }
  if (status.size() == 3 && status[0] == '1') {
    relay_interim_response(head_size);
    return;
  }

  response_length = -1;
  if (response.has_header("Content-Length")) {
    try {
      const std::uint64_t length = response.content_length();
      if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw boost::bad_lexical_cast();
      }
      response_length = static_cast<std::int64_t>(length);
    } catch (const boost::bad_lexical_cast& e) {
      quarn::log(quarn::error,
                 boost::format("[%1%]bad_lexical_cast on Content-Length: %2%") % id % e.what());
    }
  }

  const std::string connection_value = http_text::to_lower(response.get_header("Connection"));
  const std::string proxy_connection = http_text::to_lower(request.get_header("Proxy-Connection"));
  const bool filter = should_filter(head_parsed);
  keep_alive = framing_rules::allows_keep_alive(request.version(), proxy_connection) &&
               framing_rules::allows_keep_alive(response_version, connection_value);
  // Which of two lengths the browser believes is unknown, so nothing may follow this one.
  if (response.content_lengths_conflict()) keep_alive = false;

  // Bytes beyond the end of this response cannot belong to anything we asked for; they
  // are not relayed, and the upstream connection is not used again.
  const auto drop_surplus = [this, head_size](std::int64_t body_bytes) {
    if (body_received > body_bytes) {
      response_text.resize(head_size + static_cast<std::size_t>(body_bytes));
      body_received = body_bytes;
      close_quietly(server_socket);
    }
  };

  if (framing_rules::response_has_no_body(request.method(), status)) {
    response_length = 0;
    drop_surplus(0);
    asio::async_write(browser_socket, asio::buffer(response_text),
                      boost::bind(&connection::handle_browser_write, shared_from_this(),
                                  asio::placeholders::error,
                                  asio::placeholders::bytes_transferred));
    return;
  }

  if (framing_rules::ends_in_chunked(response.get_header("Transfer-Encoding"))) {
    response_chunks.reset();
    const std::size_t framed =
        response_chunks.feed(response_text.data() + head_size, response_text.size() - head_size);
    if (response_chunks.failed()) {
      quarn::log(quarn::error, boost::format("[%1%]Bad chunked response body.") % id);
      close();
      return;
    }
    response_done = response_chunks.done();
    drop_surplus(static_cast<std::int64_t>(framed));
    if (filter) {
      hand_over_to_fetcher(head_size, true);
      return;
    }
    asio::async_write(browser_socket, asio::buffer(response_text),
                      boost::bind(&connection::handle_browser_write_chunk, shared_from_this(),
                                  asio::placeholders::error,
                                  asio::placeholders::bytes_transferred));
    return;
  }

  // A kept connection without a length: only a GET answered with 200 is taken to have a
  // body (up to the server's close); anything else ends with its head.
  if (keep_alive && response_length == -1 && !(request.method() == "GET" && status == "200")) {
    response_done = true;
  }
  if (response_length >= 0) drop_surplus(response_length);
  // A response taken to have no body is relayed as its head, never fetched.
  if (filter && !response_done) {
    hand_over_to_fetcher(head_size, false);
    return;
  }
  asio::async_write(browser_socket, asio::buffer(response_text),
                    boost::bind(&connection::handle_browser_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::relay_interim_response(std::size_t head_size) {
  // The final response follows the interim one; its bytes stay in response_text.
  interim_text.assign(response_text, 0, head_size);
  response_text.erase(0, head_size);
  asio::async_write(browser_socket, asio::buffer(interim_text),
                    boost::bind(&connection::handle_browser_write_interim, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_browser_write_interim(const boost::system::error_code& error,
                                              std::size_t) {
  if (closed) return;
  if (error) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_browser_write_interim: %2%") %
                   id % error.message());
    close();
    return;
  }
  idle = false;
  examine_response_text();
}

void connection::handle_browser_write_chunk(const boost::system::error_code& error,
                                            std::size_t) {
  if (closed) return;
  if (error) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_browser_write_chunk: %2%") %
                   id % error.message());
    close();
    return;
  }
  idle = false;
  if (!response_done) {
    server_socket.async_read_some(
        server_buffer.buffer(),
        boost::bind(&connection::handle_server_read_body_chunk, shared_from_this(),
                    asio::placeholders::error, asio::placeholders::bytes_transferred));
    return;
  }
  finish_response();
}

void connection::handle_server_read_body_chunk(const boost::system::error_code& error,
                                               std::size_t bytes) {
  if (closed) return;
  if (error) {
    // End of file included: the body stopped before its final chunk, and closing is the
    // only way to tell the browser that it is cut short.
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_server_read_body_chunk: %2%") %
                   id % error.message());
    close();
    return;
  }
  idle = false;
  const std::size_t framed = response_chunks.feed(server_buffer.data(), bytes);
  if (response_chunks.failed()) {
    quarn::log(quarn::error, boost::format("[%1%]Bad chunked response body.") % id);
    close();
    return;
  }
  response_done = response_chunks.done();
  if (framed < bytes) close_quietly(server_socket);  // surplus after the final chunk
  body_received += static_cast<std::int64_t>(framed);
  asio::async_write(browser_socket, server_buffer.buffer(framed),
                    boost::bind(&connection::handle_browser_write_chunk, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

void connection::handle_browser_write(const boost::system::error_code& error, std::size_t) {
  if (closed) return;
  if (error) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_browser_write: %2%") % id %
                   error.message());
    close();
    return;
  }
  idle = false;
  if (!response_done && (response_length == -1 || body_received < response_length)) {
    if (splice_body()) return;
    std::size_t room = server_buffer.size();
    if (response_length != -1) {
      // Never read past the body: the connection may carry the next response.
      room = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(room), response_length - body_received));
    }
    server_socket.async_read_some(
        server_buffer.buffer(room),
        boost::bind(&connection::handle_server_read_body, shared_from_this(),
                    asio::placeholders::error, asio::placeholders::bytes_transferred));
    return;
  }
  if (keep_alive && !response_done) {
    start();
  } else {
    close();
  }
}

void connection::handle_server_read_body(const boost::system::error_code& error,
                                         std::size_t bytes) {
  if (closed) return;
  if (error && error != asio::error::eof) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_server_read_body: %2%") % id %
                   error.message());
    close();
    return;
  }
  idle = false;
  body_received += static_cast<std::int64_t>(bytes);
  if (error == asio::error::eof || bytes == 0) response_done = true;
  asio::async_write(browser_socket, server_buffer.buffer(bytes),
                    boost::bind(&connection::handle_browser_write, shared_from_this(),
                                asio::placeholders::error, asio::placeholders::bytes_transferred));
}

splice_pipe* connection::pipe_for(std::unique_ptr<splice_pipe>& pipe) {
  if (pipe) return pipe.get();
  if (pipes_unavailable) return nullptr;
  pipe = splice_pipe::make();
  if (!pipe) {
    pipes_unavailable = true;
    quarn::log(quarn::error,
               boost::format("[%1%]No pipe for a zero-copy relay (%2%), using buffers.") % id %
                   boost::system::error_code(errno, boost::system::system_category()).message());
  }
  return pipe.get();
}

bool connection::splice_body() {
  const bool until_close = response_length == -1;
  const std::int64_t owed = until_close ? 0 : response_length - body_received;
  // A body that fits in one buffer is done sooner by one read and one write.
  if (!until_close && owed <= static_cast<std::int64_t>(server_buffer.size())) return false;
  splice_pipe* pipe = pipe_for(server_to_browser_pipe);
  if (pipe == nullptr) return false;
  std::size_t most = std::numeric_limits<std::size_t>::max();
  if (!until_close && static_cast<std::uint64_t>(owed) < most) most = static_cast<std::size_t>(owed);
  // The whole rest of the body in one transfer. Capturing this is safe: the transfer's
  // handler holds the session for as long as the transfer runs.
  pipe->async_splice(
      server_socket, browser_socket, most,
      [this](std::size_t bytes) {
        idle = false;
        body_received += static_cast<std::int64_t>(bytes);
      },
      boost::bind(&connection::handle_server_body_spliced, shared_from_this(),
                  boost::placeholders::_1, boost::placeholders::_2, boost::placeholders::_3));
  return true;
}

void connection::handle_server_body_spliced(const boost::system::error_code& error,
                                            std::size_t, bool while_writing) {
  if (closed) return;
  if (while_writing) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_browser_write: %2%") % id %
                   error.message());
    close();
    return;
  }
  if (error && error != asio::error::eof) {
    quarn::log(quarn::error,
               boost::format("[%1%]ERROR on void connection::handle_server_read_body: %2%") % id %
                   error.message());
    close();
    return;
  }
  idle = false;
  // The server closed: an until-close body is complete, a counted one cut short.
  if (error == asio::error::eof) response_done = true;
  // Every byte moved is with the browser (counted as it went): on as after a write.
  handle_browser_write(boost::system::error_code(), 0);
}

void connection::finish_response() {
  if (keep_alive) {
    start();
  } else {
    close();
  }
}
