/*
 * Answers requests for the reserved status host inside the session, without contacting any origin.
 * answer_status_request picks one of three paths. A CONNECT is refused and the connection closes.
 * A length-framed form for the settings path, within max_form_size, is gathered into form_body by
 * read_status_form and handle_browser_read_status_form, which call each other until the whole body
 * is in. Any other request goes straight to write_status_answer, which sets keep-alive, builds the
 * settings or status page, writes it and then hands the exchange to `answered`.
 */
#include "connection/status_page_answer.hpp"

#include <algorithm>

#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/proxy_state.hpp"
#include "connection/settings_page/change_guard.hpp"
#include "connection/settings_page/settings_answer.hpp"
#include "connection/status/status_answer.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "http/ascii_text.hpp"
#include "http/framing_rules.hpp"

namespace asio = boost::asio;

bool status_page_answer::is_for_status_page(const exchange& ex) {
  return status::is_status_host(ex.request.host());
}

void status_page_answer::answer_status_request(const session_core::exchange_ptr& ex) {
  const request_headers_map& request = ex->request;
  if (request.is_connect()) {
    quarn::log(quarn::info,
               boost::format("[%1%]Tunnel to %2% refused: it is the proxy's own page.") %
                   session.id % request.uri());
    // write_status_answer leaves keep_alive alone for a CONNECT, so it has to be cleared here for
    // the connection to close after the refusal.
    session.keep_alive = false;
    ex->response_text = status::status_tunnel_refusal();
    write_status_answer(ex, false);
    return;
  }
  // A body the page does not read would be taken for the next request: such a
  // request is answered and the connection closed. A form for the settings page is
  // read, up to a bound.
  const bool body_follows =
      ex->request_framing == body_framing::chunked ||
      (ex->request_framing == body_framing::length && ex->request_body_length > 0);
  // Chunked bodies, forms longer than max_form_size and bodies sent to any other path are not
  // read. They reach write_status_answer with body_unread true, which turns keep-alive off. A
  // Content-Length of 0 counts as no body.
  if (body_follows && ex->request_framing == body_framing::length &&
      ex->request_body_length <= settings_page::max_form_size &&
      settings_page::is_settings_path(request.path())) {
    read_status_form(ex);
    return;
  }
  write_status_answer(ex, body_follows);
}

void status_page_answer::read_status_form(const session_core::exchange_ptr& ex) {
  // The bytes still missing, since form_body grows over repeated calls. With Content-Length 100
  // and 40 bytes already held, wanted is 60.
  const std::size_t wanted =
      static_cast<std::size_t>(ex->request_body_length) - ex->form_body.size();
  // Bytes the session has already buffered are used first. With 25 pending, those 25 are moved and
  // erased, and up to 35 more are read from the stream.
  const std::size_t taken = std::min(wanted, session.browser_pending.size());
  ex->form_body.append(session.browser_pending, 0, taken);
  session.browser_pending.erase(0, taken);
  // This also holds when nothing was missing, so a form already complete is answered at once.
  if (taken == wanted) {
    write_status_answer(ex, false);
    return;
  }
  // The read asks for no more than the remaining body, so bytes of a following request are not
  // consumed here.
  session.browser_stream->async_read_some(
      session.browser_buffer.buffer(wanted - taken),
      session.next(this, &status_page_answer::handle_browser_read_status_form, ex));
}

void status_page_answer::handle_browser_read_status_form(const session_core::exchange_ptr& ex,
                                                         const boost::system::error_code& error,
                                                         std::size_t bytes) {
  static constexpr session_step::name step{"connection::handle_browser_read_status_form"};
  // On failure nothing is answered, and the exchange is never handed to `answered` from this path.
  if (!session.step_succeeded(error, &step)) return;
  // assign replaces browser_pending, which is empty here because read_status_form only reads after
  // taking all of it. The next call then moves these bytes into form_body.
  session.browser_pending.assign(session.browser_buffer.data(), bytes);
  read_status_form(ex);
}

void status_page_answer::write_status_answer(const session_core::exchange_ptr& ex,
                                             bool body_unread) {
  static constexpr session_step::name step{"connection::answer_status_request"};
  const request_headers_map& request = ex->request;
  if (!request.is_connect()) {
    const std::string version = request.version();
    // Keep-alive needs the whole body to have been consumed, and both the Proxy-Connection and the
    // Connection header must allow it for this HTTP version, compared in lower case.
    session.keep_alive = !body_unread &&
                         framing_rules::allows_keep_alive(
                             version, http_text::to_lower(request.get_header("Proxy-Connection"))) &&
                         framing_rules::allows_keep_alive(
                             version, http_text::to_lower(request.get_header("Connection")));
    const auto* authority =
        session.https_filtering ? session.https_filtering->authority.get() : nullptr;
    proxy_state* state = session.state;
    const compiled_settings& settings = *ex->settings;
    if (settings_page::is_settings_path(request.path())) {
      // The token and the change_settings pointer are passed only when a proxy state exists and
      // its change_settings is set. Otherwise the page gets an empty token and a null pointer.
      const bool changes = state != nullptr && state->change_settings;
      ex->response_text = settings_page::settings_response(
          settings_page::request_of(request, std::move(ex->form_body), body_unread),
          {settings, session.activity, authority != nullptr,
           state != nullptr ? state->https_filtering_failure : std::string(),
           changes ? state->settings_token : std::string(),
           changes ? &state->change_settings : nullptr,
           state != nullptr ? &state->learned_exemptions : nullptr},
          session.keep_alive);
    } else {
      ex->response_text =
          status::status_response(request.method(), request.path(),
                                  {session.activity, settings.values, authority, session.state},
                                  session.keep_alive);
    }
  }
  // The buffer points into ex->response_text. The completion lambda captures ex, so the exchange
  // is still referenced until `answered` runs.
  asio::async_write(*session.browser_stream, asio::buffer(ex->response_text),
                    session.then(step, [this, ex] { answered(ex); }));
}
