// The proxy's own pages: requests for the reserved status host are answered by the
// session itself, from the listener's counters and the settings, and never go anywhere.
#include <algorithm>

#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"
#include "config/compiled_settings.hpp"
#include "http/framing_rules.hpp"
#include "connection/proxy_state.hpp"
#include "connection/settings_page/settings_answer.hpp"
#include "connection/status/status_answer.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "http/ascii_text.hpp"

namespace asio = boost::asio;

// Decided by the request's host alone, so every method, path and CONNECT aimed at the reserved
// host is answered here.
bool connection::is_for_status_page(const exchange& ex) const {
  return status::is_status_host(ex.request.host());
}

void connection::answer_status_request(const exchange_ptr& ex) {
  const request_headers_map& request = ex->request;
  if (request.is_connect()) {
    quarn::log(quarn::info, boost::format("[%1%]Tunnel to %2% refused: it is the proxy's own page.") %
                                id % request.uri());
    // The refusal always ends the connection; write_status_answer keeps this response_text and
    // keep_alive because the request is a CONNECT.
    keep_alive = false;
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
  // Only a length-framed body within max_form_size on the settings path is read; a chunked or
  // larger one stays unread, and the answer then closes the connection.
  if (body_follows && ex->request_framing == body_framing::length &&
      ex->request_body_length <= settings_page::max_form_size &&
      settings_page::is_settings_path(request.path())) {
    read_status_form(ex);
    return;
  }
  write_status_answer(ex, body_follows);
}

void connection::read_status_form(const exchange_ptr& ex) {
  // Counts down what the form still lacks. Example: length 100, 40 held, 25 pending: wanted 60,
  // taken 25, form_body reaches 65, and up to 35 more are read.
  const std::size_t wanted = static_cast<std::size_t>(ex->request_body_length) - ex->form_body.size();
  const std::size_t taken = std::min(wanted, browser_pending.size());
  ex->form_body.append(browser_pending, 0, taken);
  browser_pending.erase(0, taken);
  // Bytes left in browser_pending past the form belong to the browser's next request and stay
  // there.
  if (taken == wanted) {
    write_status_answer(ex, false);
    return;
  }
  // The read is capped at the bytes still owed, so no byte of a following request is consumed.
  browser_stream.async_read_some(browser_buffer.buffer(wanted - taken),
                                 next(&connection::handle_browser_read_status_form, ex));
}

void connection::handle_browser_read_status_form(const exchange_ptr& ex,
                                                 const boost::system::error_code& error,
                                                 std::size_t bytes) {
  if (!step_succeeded(error, &session_step::browser_read_status_form)) return;
  // Assigning is enough: read_status_form only reads once browser_pending has been emptied.
  browser_pending.assign(browser_buffer.data(), bytes);
  read_status_form(ex);
}

void connection::write_status_answer(const exchange_ptr& ex, bool body_unread) {
  const request_headers_map& request = ex->request;
  if (!request.is_connect()) {
    const std::string version = request.version();
    // A body left unread would be parsed as the next request, so it forbids keep-alive regardless
    // of the Proxy-Connection and Connection headers.
    keep_alive = !body_unread &&
                 framing_rules::allows_keep_alive(
                     version, http_text::to_lower(request.get_header("Proxy-Connection"))) &&
                 framing_rules::allows_keep_alive(
                     version, http_text::to_lower(request.get_header("Connection")));
    // Null when HTTPS filtering is off.
    const auto* authority = https_filtering ? https_filtering->authority.get() : nullptr;
    if (settings_page::is_settings_path(request.path())) {
      // Without state or its change_settings, the page gets an empty token and no change target.
      const bool changes = state != nullptr && state->change_settings;
      ex->response_text = settings_page::settings_response(
          settings_page::request_of(request, std::move(ex->form_body), body_unread),
          {*settings, activity, authority != nullptr,
           state != nullptr ? state->https_filtering_failure : std::string(),
           changes ? state->settings_token : std::string(),
           changes ? &state->change_settings : nullptr},
          keep_alive);
    } else {
      ex->response_text = status::status_response(request.method(), request.path(),
                                                  {activity, settings->values, authority, state},
                                                  keep_alive);
    }
  }
  asio::async_write(browser_stream, asio::buffer(ex->response_text),
                    [self = shared_from_this(), ex](const boost::system::error_code& error,
                                                    std::size_t) {
                      if (!self->step_succeeded(error, &session_step::status_answer)) return;
                      // Either starts on the browser's next request or ends the session, by the
                      // keep_alive chosen above.
                      self->finish_response(ex);
                    });
}
