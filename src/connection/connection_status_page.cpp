// The proxy's own page: requests for the reserved status host are answered by the
// session itself, from the listener's counters, and never go anywhere.
#include <boost/asio/write.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"
#include "config/compiled_settings.hpp"
#include "http/framing_rules.hpp"
#include "connection/status/status_answer.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "http/ascii_text.hpp"

namespace asio = boost::asio;

bool connection::is_for_status_page(const exchange& ex) const {
  return status::is_status_host(ex.request.host());
}

void connection::answer_status_request(const exchange_ptr& ex) {
  const request_headers_map& request = ex->request;
  if (request.is_connect()) {
    quarn::log(quarn::info, boost::format("[%1%]Tunnel to %2% refused: it is the proxy's own page.") %
                                id % request.uri());
    keep_alive = false;
    ex->response_text = status::status_tunnel_refusal();
  } else {
    // A body the page does not read would be taken for the next request: such a
    // request is answered and the connection closed.
    const bool body_follows =
        ex->request_framing == body_framing::chunked ||
        (ex->request_framing == body_framing::length && ex->request_body_length > 0);
    const std::string version = request.version();
    keep_alive = !body_follows &&
                 framing_rules::allows_keep_alive(
                     version, http_text::to_lower(request.get_header("Proxy-Connection"))) &&
                 framing_rules::allows_keep_alive(
                     version, http_text::to_lower(request.get_header("Connection")));
    const status::answer_source source{
        activity, settings->values, https_filtering ? https_filtering->authority.get() : nullptr,
        state};
    ex->response_text = status::status_response(request.method(), request.path(), source, keep_alive);
  }
  asio::async_write(browser_stream, asio::buffer(ex->response_text),
                    [self = shared_from_this(), ex](const boost::system::error_code& error,
                                                    std::size_t) {
                      if (!self->step_succeeded(error, &session_step::status_answer)) return;
                      self->finish_response(ex);
                    });
}
