/*
 * Asks a parent proxy for a CONNECT tunnel on the session's server socket and reads its reply head
 * without consuming any byte after it. The exchange's parent_text holds first the outgoing
 * request, then the reply as it accumulates. After the write, await_reply and
 * handle_reply_readable loop until the head is complete. They peek at the socket, append what they
 * saw, and then read only the bytes that belong to the head. A 2xx HTTP/1.x reply hands the
 * exchange to tunnel_open; any other outcome goes to fail, which logs and answers the browser with
 * a 502 page.
 */
#include "connection/parent_proxy_step.hpp"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/tls/bad_gateway_page.hpp"
#include "http/head_reader.hpp"
#include "http/loggable_text.hpp"
#include "http/response_headers_map.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

/// `text` with its control bytes left out, for a log line and a page.
std::string printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // Keeps bytes from 0x20 up except DEL; bytes 0x80 and above pass, so UTF-8 text survives.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return out;
}

}  // namespace

void parent_proxy_step::open_tunnel(const session_core::exchange_ptr& ex,
                                    const upstream::parent_proxy& parent,
                                    const std::string& target) {
  // Held in the exchange so the buffer outlives the asynchronous write.
  ex->parent_text = upstream::tunnel_request(target, parent);
  asio::async_write(session.server_socket, asio::buffer(ex->parent_text),
                    session.next(this, &parent_proxy_step::handle_request_written, ex, parent));
}

void parent_proxy_step::handle_request_written(const session_core::exchange_ptr& ex,
                                               const upstream::parent_proxy& parent,
                                               const boost::system::error_code& error,
                                               std::size_t) {
  // The session was closed while the write was pending: nothing more to do.
  if (session.closed) return;
  if (error) {
    fail(ex, parent, "the connection failed (" + error.message() + ")");
    return;
  }
  // The same string now collects the reply head, so the sent request must go.
  ex->parent_text.clear();
  await_reply(ex, parent);
}

void parent_proxy_step::await_reply(const session_core::exchange_ptr& ex,
                                    const upstream::parent_proxy& parent) {
  // Waits for readability only; the handler peeks, so no byte past the head is taken here.
  session.server_socket.async_wait(
      tcp::socket::wait_read,
      session.next(this, &parent_proxy_step::handle_reply_readable, ex, parent));
}

void parent_proxy_step::handle_reply_readable(const session_core::exchange_ptr& ex,
                                              const upstream::parent_proxy& parent,
                                              const boost::system::error_code& error) {
  if (session.closed) return;
  // Looked at first, then taken only as far as the head goes: bytes behind it are the
  // tunnel's.
  std::size_t room = head_reader::max_head_size + 4 - ex->parent_text.size();
  // The peek is bounded by what is left of max_head_size plus four bytes, and by the buffer's
  // size.
  if (room > session.server_buffer.size()) room = session.server_buffer.size();
  boost::system::error_code read_error = error;
  std::size_t seen = 0;
  if (!read_error) {
    seen = session.server_socket.receive(session.server_buffer.buffer(room),
                                         tcp::socket::message_peek, read_error);
    // A peek of zero bytes without an error means the parent closed, and it is treated as end of
    // file.
    if (!read_error && seen == 0) read_error = asio::error::eof;
  }
  if (read_error == asio::error::eof) {
    fail(ex, parent, "closed the connection without an answer");
    return;
  }
  if (read_error) {
    fail(ex, parent, "the connection failed (" + read_error.message() + ")");
    return;
  }
  // Marks the session as not idle now that the parent has sent bytes.
  session.idle = false;
  const std::size_t had = ex->parent_text.size();
  ex->parent_text.append(session.server_buffer.data(), seen);
  const head_reader::scan head = head_reader::find_head(ex->parent_text);
  if (head.where == head_reader::scan::state::oversized) {
    fail(ex, parent,
         "sent an answer head over " + std::to_string(head_reader::max_head_size) + " bytes");
    return;
  }
  // A complete head takes only its bytes not already held. With 50 bytes held and a 120-byte head,
  // 70 of the peeked bytes are read. Otherwise all peeked bytes are taken.
  const std::size_t take =
      head.where == head_reader::scan::state::complete ? head.size - had : seen;
  // Peeked bytes past the head are dropped from parent_text; they stay in the socket for the
  // tunnel or the TLS handshake.
  ex->parent_text.resize(had + take);
  boost::system::error_code take_error;
  // Consumes exactly the bytes kept, which the peek has already shown to be waiting.
  asio::read(session.server_socket, session.server_buffer.buffer(take), take_error);
  if (take_error) {
    fail(ex, parent, "the connection failed (" + take_error.message() + ")");
    return;
  }
  if (head.where == head_reader::scan::state::incomplete) {
    await_reply(ex, parent);
    return;
  }
  // A CONNECT reply is judged by its status line alone; its headers are never examined.
  const status_line reply =
      split_status_line(ex->parent_text.substr(0, ex->parent_text.find(head.eol)));
  const bool http = reply.version.rfind("HTTP/1.", 0) == 0 && reply.code.size() == 3 &&
                    reply.code.find_first_not_of("0123456789") == std::string::npos;
  if (!http) {
    fail(ex, parent, "sent an answer that is not HTTP");
    return;
  }
  // Any 2xx opens the tunnel; every other code, 407 included, ends the exchange with that code and
  // reason.
  if (reply.code[0] != '2') {
    // The parent's reason text goes into both the log and the page, so its control bytes are
    // removed first.
    fail(ex, parent, "answered " + printable(reply.reason.empty() ? reply.code : reply.code + " " + reply.reason));
    return;
  }
  ex->parent_text.clear();
  tunnel_open(ex);
}

void parent_proxy_step::refuse_unusable(const session_core::exchange_ptr& ex) {
  // The problem text comes from the compiled settings, not from a reply.
  const std::string why = ex->settings->parent_proxy_problem;
  quarn::log(quarn::error, boost::format("[%1%]upstream_proxy not usable: %2% [%3%]") %
                               session.id % why % http_log::loggable_url(ex->request.uri()));
  session.refuse(tls::gateway_failure_response("No connection through the parent proxy",
                                               "the upstream_proxy setting cannot be used: " + why));
}

void parent_proxy_step::fail(const session_core::exchange_ptr& ex,
                             const upstream::parent_proxy& parent, const std::string& reason) {
  // The log names the parent by shown() and adds the request URL, while the page names it by
  // authority().
  quarn::log(quarn::error, boost::format("[%1%]Parent proxy %2% failed: %3% [%4%]") % session.id %
                               parent.shown() % reason %
                               http_log::loggable_url(ex->request.uri()));
  session.refuse(tls::gateway_failure_response(
      "No connection through the parent proxy",
      "the parent proxy " + parent.authority() + " " + reason));
}
