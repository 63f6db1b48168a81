/*
 * Renders the status page as one HTML document from an activity snapshot, the settings and an
 * optional proxy_state, and provides the Content-Security-Policies for the status host's answers.
 * status_page_html joins the section builders in a fixed order; the sections that read proxy_state
 * return nothing when it is null. The page's one inline style sheet is allowed by the policies
 * through its SHA-256 hash, taken from the same `style` constant that the page embeds, so the two
 * cannot drift apart. Each policy string is built once, on its first call.
 */
#include "connection/status/status_page.hpp"

#include <cstdio>
#include <ctime>
#include <string_view>

#include <openssl/evp.h>

#include "config/settings.hpp"
#include "connection/proxy_state.hpp"
#include "connection/status/activity_chart.hpp"
#include "connection/status/settings_table.hpp"
#include "connection/tls/certificate_authority.hpp"

namespace status {

namespace {

// Example: 93784 s gives days 1, hours 93784/3600=26 then 26%24=2, minutes 1563%60=3, seconds 4,
// so "1 d 2 h 3 min 4 s".
std::string uptime_text(std::chrono::seconds uptime) {
  const auto total = uptime.count();
  const auto days = total / 86400;
  const auto hours = total / 3600 % 24;
  const auto minutes = total / 60 % 60;
  std::string text;
  if (days > 0) text += std::to_string(days) + " d ";
  // Hours appear whenever days do, even when zero ("1 d 0 h ..."); minutes always appear, so 59 s
  // reads "0 min 59 s".
  if (days > 0 || hours > 0) text += std::to_string(hours) + " h ";
  return text + std::to_string(minutes) + " min " + std::to_string(total % 60) + " s";
}

// The value is a number and `what` is a literal, so nothing here needs escaping.
std::string counter_row(const char* what, std::uint64_t value) {
  return std::string("<tr><th>") + what + "</th><td>" + std::to_string(value) + "</td></tr>";
}

std::string counters_html(const activity_snapshot& a) {
  return "<table class=\"counters\">" + counter_row("Sessions (browser connections)", a.sessions) +
         counter_row("Requests", a.requests) +
         counter_row("Pages filtered", a.pages_filtered) +
         counter_row("Pages with something removed", a.pages_changed) +
         counter_row("Widgets removed", a.widgets_removed) +
         counter_row("Pages sent unfiltered: too big", a.sent_unfiltered_too_big) +
         counter_row("Pages sent unfiltered: a filter failed or ran out of time",
                     a.sent_unfiltered_filter_failed) +
         counter_row("Compressed pages sent as received", a.compressed_sent_as_received) +
         "</table>";
}

std::string top_sites_html(const activity_snapshot& a) {
  if (a.top_sites.empty()) return "<p><i>No widget removed yet.</i></p>";
  std::string html = "<table class=\"sites\"><tr><th>Site</th><th>Widgets removed</th></tr>";
  for (const auto& site : a.top_sites) {
    // Only the host is escaped; the count is a number.
    html += "<tr><td>" + escaped(site.host) + "</td><td>" + std::to_string(site.widgets_removed) +
            "</td></tr>";
  }
  return html + "</table>";
}

// 1572864 bytes gives "1.5 MiB"; 32 bytes leaves room for any size_t in this format.
std::string mebibytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
  return text;
}

std::string load_html(const proxy_state* state) {
  // A null state leaves out the whole Load section.
  if (state == nullptr) return "";
  return "<h2>Load</h2><table class=\"counters\">" +
         counter_row("Sessions now", state->sessions.now()) +
         counter_row("Sessions at most (more connections wait their turn)", state->sessions.bound) +
         "<tr><th>Memory held by pages being filtered</th><td>" + mebibytes(state->pages.held()) +
         "</td></tr><tr><th>At most (a page past it is sent unfiltered)</th><td>" +
         mebibytes(state->pages.bound) + "</td></tr></table>";
}

/// `when` in UTC, to the second.
std::string utc_text(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // gmtime_r fills the caller's own `parts` instead of the static buffer that gmtime shares
  // between threads.
  gmtime_r(&t, &parts);
  char text[32];
  // The formatted text is 23 characters plus the terminator, within the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string reload_html(const std::optional<reload_note>& last) {
  return "<p>Read from config.xml at start, and again when the file changes (an editor's "
         "save), on <code>systemctl --user reload calmpage</code>, on SIGHUP and when a switch "
         "of the <a href=\"/settings\">settings page</a> is used. A file that does not load, "
         "or holds a pattern that does not compile, is refused: the settings below stay in "
         "force and the file is left as it is.</p>" +
         last_reload_html(last);
}

std::string https_html(bool on, const proxy_state* state) {
  const std::string file = tls::ca_certificate_file_name;
  // Checked before the plain "off" text, so a known failure reason takes the place of the set-up
  // hint.
  if (!on && state != nullptr && !state->https_filtering_failure.empty()) {
    return "<p><b>HTTPS filtering is off although config.xml asks for it:</b> " +
           escaped(state->https_filtering_failure) +
           ". Pages inside HTTPS tunnels pass untouched until that is put right and the "
           "settings reloaded (or the proxy started again).</p>";
  }
  if (!on) {
    return "<p>HTTPS filtering is off: pages inside HTTPS tunnels pass untouched. Set "
           "<code>https_filtering</code> to 1 in config.xml to filter them (it takes effect "
           "at once); the proxy then makes a certificate authority of its own, offered "
           "here.</p>";
  }
  // The file name goes unescaped into the link and the commands; it is a constant, not input.
  return "<p>HTTPS filtering is on. Browsers must trust this proxy's certificate authority: "
         "<a href=\"/" + file + "\">download " + file + "</a> (the certificate only; its key "
         "never leaves the proxy's working folder).</p><ul>"
         "<li><b>Firefox</b>: Settings &rarr; Privacy &amp; Security &rarr; Certificates &rarr; "
         "View Certificates &rarr; Authorities &rarr; Import, choose <code>" + file +
         "</code>, tick &ldquo;Trust this CA to identify websites&rdquo;.</li>"
         "<li><b>Chromium or Chrome on Linux</b>: <code>certutil -d sql:$HOME/.pki/nssdb -A -t "
         "C,, -n calmpage -i " + file + "</code> (certutil is in libnss3-tools), then restart "
         "the browser.</li>"
         "<li><b>System-wide</b> (curl and other programs): <code>cp " + file +
         " /usr/local/share/ca-certificates/calmpage-ca.crt &amp;&amp; "
         "update-ca-certificates</code>.</li></ul>";
}

std::string learned_html(const proxy_state* state) {
  if (state == nullptr) return "";
  const auto& store = state->learned_exemptions;
  // Read once, so the count and the number of sites shown come from the same moment.
  const auto refusals = store.recent_refusals();
  const std::string window = std::to_string(tls::learned_exemptions::refusal_window.count());
  std::string html = "<h3>Tunnels passed uninspected after inspecting them failed</h3>";
  // At or above many_targets, the warning takes the place of the plain count.
  if (refusals.targets >= tls::learned_exemptions::many_targets) {
    html += "<p><b>Browsers refused this proxy's certificate for " +
            std::to_string(refusals.targets) + " sites in the last " + window +
            " minutes: the authority is most likely not imported into the browser.</b> "
            "Import it as above; the sites learned meanwhile pass uninspected until their "
            "time runs out.</p>";
  } else {
    html += "<p>Refusals of this proxy's certificate by browsers in the last " + window +
            " minutes: " + std::to_string(refusals.refusals) + " (for " +
            std::to_string(refusals.targets) + " sites).</p>";
  }
  // The target and the reason are escaped; the two times are formatted by utc_text.
  const auto held = store.current();
  if (held.empty()) return html + "<p><i>None learned.</i></p>";
  html += "<p>The <a href=\"/settings\">settings page</a> forgets any of them.</p>";
  html += "<table class=\"learned\"><tr><th>Target</th><th>Why</th><th>Learned</th>"
          "<th>Inspected again from</th></tr>";
  for (const auto& entry : held) {
    html += "<tr><td>" + escaped(entry.target) + "</td><td>" + escaped(entry.reason) +
            "</td><td>" + utc_text(entry.learned) + "</td><td>" + utc_text(entry.until) +
            "</td></tr>";
  }
  return html + "</table>";
}

// In the C++ literal, "\\." becomes "\." on the page: the dot escaped as a pattern needs it.
constexpr char exemption_note[] =
    "<p>Each pattern of <code>https_filtering_exempt</code> must match the whole tunnel "
    "target, written <code>host:port</code> with the host in lower case and without a final "
    "dot, an IPv6 address in brackets, and the port always there: "
    "<code>mybank\\.example:443</code> exempts that site and no other.</p>";

std::string accept_encoding_html(bool on) {
  return on ? "<p><code>forward_accept_encoding</code> is on: responses that are not filtered "
              "travel compressed as the browser asked.</p>"
            : "<p><code>forward_accept_encoding</code> is off: every response comes "
              "uncompressed. On a real network, turn it on: scripts, style sheets and "
              "unfiltered pages then travel compressed, typically a third of the bytes or "
              "less.</p>";
}

// The CSP hash is computed from this exact text, so any edit here is allowed automatically, while
// any other inline style is blocked.
constexpr char style[] =
    "body{font-family:sans-serif;max-width:60em;margin:1em auto;padding:0 1em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0}th,td{border:1px solid #ccc;padding:.2em .5em;"
    "text-align:left;vertical-align:top}td code,li code{word-break:break-all}"
    "table.counters td,table.sites td:last-child{text-align:right}"
    "form{display:inline;margin:0 .3em}.notice{border:2px solid #b00;padding:.5em}";

/// The CSP source that allows `style` as an inline style sheet and nothing else.
std::string hash_source(std::string_view style) {
  // EVP_Digest sets `length` to the digest size, 32 bytes for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(style.data(), style.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 takes 4 characters per 3 bytes plus the NUL that EVP_EncodeBlock writes; 32 bytes need
  // 44 characters.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1] = {};
  EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

}  // namespace

std::string answer_security_policy() {
  // The static local is built once, thread-safely, on the first call; form-action 'none' forbids
  // any form submission.
  static const std::string policy = "default-src 'none'; style-src " + hash_source(style) +
                                    "; base-uri 'none'; form-action 'none'; "
                                    "frame-ancestors 'none'";
  return policy;
}

std::string form_page_security_policy() {
  // Differs from the policy above only in form-action 'self', which lets a form post to the status
  // host itself.
  static const std::string policy = "default-src 'none'; style-src " + hash_source(style) +
                                    "; base-uri 'none'; form-action 'self'; "
                                    "frame-ancestors 'none'";
  return policy;
}

std::string page_style() { return style; }

std::string last_reload_html(const std::optional<reload_note>& last) {
  // An empty optional means no reload since the start.
  if (!last) return "<p>Not reloaded since the start.</p>";
  // The detail is escaped; a refused reload is shown in bold.
  return "<p>Last reload: " + utc_text(last->when) + ", " +
         (last->applied ? "applied" : "<b>refused</b>") + " (" + escaped(last->detail) +
         ").</p>";
}

std::string status_page_html(const page_view& view) {
  const activity_snapshot& a = view.activity;
  // Sections are joined in this order; the note on exemption patterns appears whether HTTPS
  // filtering is on or off, and the state pointer feeds the load, HTTPS and learned-tunnel
  // sections.
  return std::string("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                     "<title>calmpage status</title><style>") +
         style + "</style></head><body><h1>calmpage</h1><p>Version " + escaped(view.version) +
         ", running for " + uptime_text(a.uptime) +
         ". This page shows the proxy's state and changes nothing; the "
         "<a href=\"/settings\">settings page</a> changes the settings.</p>"
         "<h2>Activity since start</h2>" + counters_html(a) + load_html(view.state) +
         "<h2>The last hour</h2>" + activity_chart_svg(a.last_hour) +
         "<h2>Sites with the most widgets removed</h2>" + top_sites_html(a) +
         "<h2>HTTPS filtering</h2>" + https_html(view.https_filtering, view.state) +
         exemption_note + learned_html(view.state) + "<h2>Settings in force</h2>" + reload_html(a.last_reload) +
         accept_encoding_html(view.values.forward_accept_encoding) +
         settings_table_html(view.values) +
         "<p><a href=\"/status.json\">status.json</a>: the counters for scripts.</p>"
         "</body></html>\n";
}

}  // namespace status
