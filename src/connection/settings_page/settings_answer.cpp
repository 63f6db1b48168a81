/*
 * Turns a request on the settings path into a complete HTTP response text. settings_response
 * routes by method: GET and HEAD render the page, and POST goes to change. change checks the body,
 * its type, the form syntax, then origin and secret, in that order, before it acts. A change
 * either forgets a learned exemption or applies a switch from apply_switch, whose settings go to
 * the context's change function. Success redirects with 303 to the page; a refused switch
 * re-renders the page with the reason as its notice. Every response goes through answer, which
 * fixes the HTML type and the form security policy.
 */
#include "connection/settings_page/settings_answer.hpp"

#include <variant>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "connection/settings_page/change_guard.hpp"
#include "connection/settings_page/form_fields.hpp"
#include "connection/settings_page/settings_page_html.hpp"
#include "connection/settings_page/settings_switch.hpp"
#include "connection/status/settings_table.hpp"
#include "connection/status/status_answer.hpp"
#include "connection/status/status_page.hpp"
#include "connection/tls/learned_exemptions.hpp"
#include "http/ascii_text.hpp"
#include "http/request_headers_map.hpp"

namespace settings_page {

namespace {

constexpr char html_type[] = "text/html; charset=utf-8";

std::string answer(const std::string& status_line, const std::string& body, bool keep_alive,
                   bool head_only = false, const std::string& extra_headers = "") {
  return status::answer_text(status_line, html_type, body, status::form_page_security_policy(),
                             extra_headers, keep_alive, head_only);
}

// The page gets the token only when a change function exists; without a token every helper drops
// its forms, so the page matches what change would accept.
std::string page(const page_context& context, const page_request& request,
                 const std::string& notice = "") {
  std::vector<std::string> learned;
  if (context.learned != nullptr) {
    for (const auto& entry : context.learned->current()) learned.push_back(entry.target);
  }
  return settings_page_html(
      {context.in_force, request.user_agent, context.change ? context.token : std::string(),
       context.authority, context.https_failure,
       context.activity.snapshot(status::proxy_activity::clock::now()).last_reload, notice,
       std::move(learned)});
}

// Logs the reason and answers with a minimal page rather than the settings page, with the reason
// escaped; it serves every refusal made before the request is known to come from the page.
std::string refused(const std::string& status_line, const std::string& why, bool keep_alive) {
  quarn::log(quarn::info, boost::format("Settings page: change refused, %1%.") % why);
  return answer(status_line,
                "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>calmpage</title>"
                "</head><body><p>Nothing changed: " + status::escaped(why) +
                ".</p><p><a href=\"/settings\">calmpage settings</a></p></body></html>\n",
                keep_alive);
}

std::string change(const page_request& request, const page_context& context, bool keep_alive) {
  if (request.body_unread) {
    // Closes the connection whatever keep_alive says, because the body that was not read would
    // otherwise be taken for the next request.
    return refused("413 Content Too Large", "the form is too large or not sent whole", false);
  }
  const std::string type = http_text::to_lower(request.content_type);
  // A prefix test on the lowered type, so a parameter after it such as "; charset=utf-8" is
  // accepted.
  if (type.rfind("application/x-www-form-urlencoded", 0) != 0) {
    return refused("415 Unsupported Media Type", "the page takes its own forms only", keep_alive);
  }
  const auto form = parse_form(request.body);
  if (!form) return refused("400 Bad Request", "the form is malformed", keep_alive);
  // Without a change function the expected token is empty, and change_refusal then refuses any
  // request that gets past its origin check.
  const std::string token = context.change ? context.token : std::string();
  if (const auto why = change_refusal(request.origin, request.referer, field(*form, "token"),
                                      token)) {
    return refused("403 Forbidden", *why, keep_alive);
  }
  // Handled only after the guard, so forgetting needs the same origin and token as any change.
  if (field(*form, "do") == "forget_learned") {
    // Not a setting: the target is inspected again from its next tunnel on.
    const std::string target = field(*form, "entry");
    if (context.learned == nullptr || !context.learned->forget(target)) {
      // The notice carries the target as it was sent; settings_page_html escapes the notice when
      // it renders it.
      return answer("400 Bad Request", page(context, request, target + " is not learned"),
                    keep_alive);
    }
    quarn::log(quarn::info,
               boost::format("Settings page: tunnels to %1% are inspected again.") % target);
    // A 303 makes the browser fetch the page again with GET, so reloading it does not post the
    // form a second time.
    return answer("303 See Other", "", keep_alive, false,
                  "Location: http://calmpage.invalid/settings\r\n");
  }
  // apply_switch yields either a settings_change or a reason string; a reason re-renders the page
  // with 400 and writes nothing.
  auto outcome = apply_switch(*form, context.in_force.values, request.user_agent);
  if (auto* why = std::get_if<std::string>(&outcome)) {
    return answer("400 Bad Request", page(context, request, *why), keep_alive);
  }
  auto& next = std::get<settings_change>(outcome);
  // change is non-null here, because a null one left the token empty and the request was already
  // refused above.
  if (const auto why = (*context.change)(std::move(next.values), next.why)) {
    return answer("400 Bad Request", page(context, request, *why), keep_alive);
  }
  return answer("303 See Other", "", keep_alive, false,
                "Location: http://calmpage.invalid/settings\r\n");
}

}  // namespace

page_request request_of(const request_headers_map& head, std::string body, bool body_unread) {
  return {head.method(),
          head.path(),
          head.get_header("User-Agent"),
          head.get_header("Origin"),
          head.get_header("Referer"),
          head.get_header("Content-Type"),
          std::move(body),
          body_unread};
}

bool is_settings_path(const std::string& path) {
  // Cuts at the first '?', so "/settings?x=1" matches while "/settings/" and "/settingsx" do not.
  return path.substr(0, path.find('?')) == "/settings";
}

std::string settings_response(const page_request& request, const page_context& context,
                              bool keep_alive) {
  // Methods are compared exactly as sent, case included.
  if (request.method == "GET" || request.method == "HEAD") {
    return answer("200 OK", page(context, request), keep_alive, request.method == "HEAD");
  }
  if (request.method == "POST") return change(request, context, keep_alive);
  return answer("405 Method Not Allowed",
                "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>calmpage</title>"
                "</head><body><p>The settings page takes GET, HEAD and POST.</p></body></html>\n",
                keep_alive, false, "Allow: GET, HEAD, POST\r\n");
}

}  // namespace settings_page
