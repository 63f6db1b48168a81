/*
 * Builds the settings page as one HTML string from a page_view, with each helper returning a
 * fragment. settings_page_html writes the heading and an optional notice, then the browser, filter
 * set and HTTPS sections, then a table of every setting. Every control is a small POST form to
 * /settings that carries the token and a "do" field naming the switch as hidden inputs. Each
 * helper leaves its forms out when view.token is empty, which yields a read-only page. Values from
 * the request or the settings pass through escaped or code_html before entering the markup.
 */
#include "connection/settings_page/settings_page_html.hpp"

#include <algorithm>

#include "config/compiled_settings.hpp"
#include "connection/settings_page/browser_family.hpp"
#include "connection/settings_page/filter_sets.hpp"
#include "connection/status/settings_table.hpp"
#include "connection/status/status_page.hpp"
#include "connection/tls/certificate_authority.hpp"
#include "config/parent_proxy.hpp"
#include "filters/filter_text.hpp"

namespace settings_page {

namespace {

using status::escaped;

/// A form of one button that posts the switch `what` with `fields` (hidden inputs).
std::string button(const std::string& token, const std::string& what, const std::string& label,
                   const std::string& fields = "", const std::string& id = "") {
  // The token and what go in unescaped, and label and fields go in as given. The callers pass
  // fixed names, the hexadecimal token, and labels or hidden() inputs they have already escaped.
  // An empty id adds no id attribute.
  return "<form method=\"post\" action=\"/settings\"><input type=\"hidden\" name=\"token\" "
         "value=\"" + token + "\"><input type=\"hidden\" name=\"do\" value=\"" + what + "\">" +
         fields + "<button type=\"submit\"" + (id.empty() ? "" : " id=\"" + id + "\"") + ">" +
         label + "</button></form>";
}

std::string hidden(const std::string& name, const std::string& value) {
  // Only the value is escaped; the names are fixed words chosen by the callers.
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + escaped(value) + "\">";
}

// The button posts the opposite state. For example, https_filtering while on posts value=off from
// a button with the id "https_filtering-off".
std::string on_off_switch(const page_view& view, const std::string& name, bool on) {
  std::string html = std::string("<b>") + (on ? "on" : "off") + "</b>";
  if (view.token.empty()) return html;
  return html + " " +
         button(view.token, name, on ? "Turn off" : "Turn on", hidden("value", on ? "off" : "on"),
                name + (on ? "-off" : "-on"));
}

/// A list of patterns, each with a button that removes it, and a field that adds one.
std::string pattern_list(const page_view& view, const std::vector<std::string>& entries,
                         const std::string& remove, const std::string& add) {
  std::string html;
  // An empty list shows "empty" and no <ul>, but the add form below still follows when there is a
  // token.
  if (entries.empty()) html += "<p><i>empty</i></p>";
  if (!entries.empty()) html += "<ul>";
  for (const auto& entry : entries) {
    html += "<li>" + code_html(entry);
    // Each remove button carries the pattern itself as entry, so a pattern is removed by its
    // value.
    if (!view.token.empty()) html += " " + button(view.token, remove, "Remove", hidden("entry", entry));
    html += "</li>";
  }
  if (!entries.empty()) html += "</ul>";
  if (view.token.empty()) return html;
  // The add form's ids derive from the add switch: blacklist_add gives the text field
  // "blacklist_add-entry" and the button "blacklist_add".
  return html + "<form method=\"post\" action=\"/settings\">" + hidden("token", view.token) +
         hidden("do", add) + "<input type=\"text\" name=\"entry\" size=\"40\" id=\"" + add +
         "-entry\"> <button type=\"submit\" id=\"" + add + "\">Add</button></form>";
}

/// The hours, and the targets learned, each with a button that forgets it.
std::string learned_list(const page_view& view, unsigned hours) {
  // The hours come first as bare text, then the list; 24 hours with nothing learned gives
  // "24<p><i>none learned</i></p>".
  std::string html = std::to_string(hours);
  if (view.learned.empty()) return html + "<p><i>none learned</i></p>";
  html += "<ul>";
  for (const auto& target : view.learned) {
    html += "<li>" + code_html(target);
    if (!view.token.empty()) {
      // Posts forget_learned, which settings_answer handles itself before any switch, with the
      // target as entry.
      html += " " + button(view.token, "forget_learned", "Forget", hidden("entry", target));
    }
    html += "</li>";
  }
  return html + "</ul>";
}

/// The parent proxy in force, its password masked, and a form that sets it: the
/// password field is never filled in, and left empty it keeps the password there is.
std::string parent_proxy_form(const page_view& view, const std::string& setting) {
  std::string html = status::parent_proxy_html(setting);
  if (view.token.empty()) return html;
  std::string why;
  // why takes the parse error and is not shown. A setting that does not parse leaves the address
  // and user fields blank, and the line above comes from status::parent_proxy_html either way.
  const auto parent = upstream::parse_parent_proxy(setting, why);
  return html + "<form method=\"post\" action=\"/settings\">" + hidden("token", view.token) +
         hidden("do", "upstream_proxy") +
         "<label>Address <input type=\"text\" name=\"address\" size=\"30\" "
         "id=\"upstream_proxy-address\" placeholder=\"http://host:port\" value=\"" +
         (parent ? escaped("http://" + parent->authority()) : std::string()) +
         "\"></label> <label>User <input type=\"text\" name=\"user\" size=\"12\" "
         "id=\"upstream_proxy-user\" autocomplete=\"off\" value=\"" +
         (parent ? escaped(parent->user) : std::string()) +
         "\"></label> <label>Password <input type=\"password\" name=\"password\" size=\"12\" "
         "id=\"upstream_proxy-password\" autocomplete=\"new-password\" placeholder=\"" +
         (parent && !parent->password.empty() ? "unchanged" : "") +
         "\"></label> <button type=\"submit\" id=\"upstream_proxy\">Set</button></form>";
}

// name and what are inserted as they are, so they must already be markup, as every caller's
// literals are; value_html is markup too.
std::string row(const char* name, const std::string& value_html, const char* what) {
  return std::string("<tr><th>") + name + "</th><td>" + value_html + "</td><td>" + what +
         "</td></tr>";
}

std::string browser_section(const page_view& view) {
  const auto family = family_of(view.user_agent);
  // Filtering needs use_fetching on and a whitelist match of this exact User-Agent, whether or not
  // the family is known.
  const bool filtered =
      view.in_force.values.use_fetching && view.in_force.is_user_agent_whitelisted(view.user_agent);
  std::string html = "<h2>This browser</h2>";
  if (!family) {
    return html + "<p>This page does not know the browser you are using (" +
           escaped(view.user_agent) + "). Pages are " + (filtered ? "" : "not ") +
           "filtered for it.</p>";
  }
  html += "<p>You are using " + escaped(family->name) + ". Pages are <b>" +
          (filtered ? "filtered" : "not filtered") + "</b> for it.</p>";
  if (view.token.empty()) return html;
  const auto& patterns = view.in_force.values.user_agent_whitelist_for_filtering;
  // ours means the family's own pattern is in the whitelist verbatim. Only then is the unfilter
  // button offered; a browser filtered through another pattern gets no button.
  const bool ours = std::find(patterns.begin(), patterns.end(), family->pattern) != patterns.end();
  // "Not filtered" includes use_fetching being off, so the filter button appears then too, even
  // when the family's pattern is already listed.
  if (!filtered) {
    html += button(view.token, "filter_browser", "Filter pages for " + escaped(family->name), "",
                   "filter-browser");
  } else if (ours) {
    html += button(view.token, "unfilter_browser",
                   "Stop filtering pages for " + escaped(family->name), "", "unfilter-browser");
  }
  return html;
}

std::string filter_set_section(const page_view& view) {
  // own is the result whenever the filters match neither known set, for instance after a hand edit
  // of config.xml, and then both switch buttons appear.
  const filter_set set = filter_set_of(view.in_force.values);
  const char* name = set == filter_set::standard         ? "the standard set"
                     : set == filter_set::todays_widgets ? "the set for today's widgets"
                                                         : "a set of your own";
  std::string html = std::string("<h2>Filter set</h2><p>In force: <b>") + name +
                     "</b>. The standard set removes the widgets of one social network as they "
                     "were written years ago; the set for today's widgets removes the embeds "
                     "and loader scripts of today's networks.</p>";
  if (view.token.empty()) return html;
  if (set != filter_set::standard) {
    html += button(view.token, "filter_set", "Use the standard set", hidden("set", "standard"),
                   "filter-set-standard");
  }
  if (set != filter_set::todays_widgets) {
    html += button(view.token, "filter_set", "Use the set for today's widgets",
                   hidden("set", "todays_widgets"), "filter-set-todays-widgets");
  }
  return html;
}

std::string import_steps(const page_view& view) {
  const std::string file = tls::ca_certificate_file_name;
  const auto family = family_of(view.user_agent);
  // An unknown browser gets the same general advice as the internet_explorer kind, through the
  // break to the final text.
  const browser_kind kind = family ? family->kind : browser_kind::internet_explorer;
  switch (kind) {
    case browser_kind::firefox:
      return "<p>In Firefox: Settings &rarr; Privacy &amp; Security &rarr; Certificates &rarr; "
             "View Certificates &rarr; Authorities &rarr; Import, choose <code>" + file +
             "</code>, tick &ldquo;Trust this CA to identify websites&rdquo;.</p>";
    case browser_kind::chromium:
      return "<p>In Chrome or Chromium on Linux: <code>certutil -d sql:$HOME/.pki/nssdb -A -t "
             "C,, -n calmpage -i " + file + "</code> (certutil is in libnss3-tools), then "
             "restart the browser. On Windows and macOS these browsers trust what the system "
             "trusts: add the certificate to the system's authorities.</p>";
    case browser_kind::safari:
      return "<p>In Safari: open <code>" + file + "</code> to add it to Keychain Access, open "
             "it there and set Trust &rarr; When using this certificate to Always Trust.</p>";
    case browser_kind::internet_explorer:
      break;
  }
  return "<p>Add <code>" + file + "</code> to the authorities your browser or system trusts "
         "for websites.</p>";
}

std::string https_section(const page_view& view) {
  const settings& values = view.in_force.values;
  std::string html = "<h2>HTTPS filtering</h2><p>HTTPS filtering is " +
                     on_off_switch(view, "https_filtering", values.https_filtering) +
                     ". When it is on, the proxy opens the HTTPS pages it would filter with a "
                     "certificate authority of its own, which the browser must trust.</p>";
  // The failure is shown only while HTTPS filtering is off.
  if (!view.https_failure.empty() && !values.https_filtering) {
    html += "<p><b>It could not start:</b> " + escaped(view.https_failure) + ".</p>";
  }
  // The download link and import steps appear only while the authority's certificate is offered,
  // whichever state the switch is in.
  if (view.authority) {
    const std::string file = tls::ca_certificate_file_name;
    html += "<p><a href=\"/" + file + "\" id=\"authority\">Download " + file +
            "</a> (the certificate only; its key never leaves the proxy's working folder).</p>" +
            import_steps(view);
  }
  return html;
}

}  // namespace

std::string settings_page_html(const page_view& view) {
  const settings& values = view.in_force.values;
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                     "<title>calmpage settings</title><style>" + status::page_style() +
                     "</style></head><body><h1>calmpage settings</h1>"
                     "<p><a href=\"/\">Back to the status page</a></p>";
  // The notice is the reason a change from this page was refused, as settings_answer passes it.
  if (!view.notice.empty()) {
    html += "<p class=\"notice\" id=\"notice\"><b>Not changed:</b> " + escaped(view.notice) +
            "</p>";
  }
  // The token also serves as the read-only flag: it is empty when there is no change function or
  // no secret.
  if (view.token.empty()) {
    html += "<p>Settings cannot be changed here; edit config.xml.</p>";
  } else {
    html += "<p>A change made here is checked first (a pattern that does not compile is "
            "refused, and nothing changes), then written to config.xml (the file before it "
            "kept as config.xml.previous) and put in force at once, as a reload does: the "
            "next request runs with it.</p>";
  }
  // The three sections come before the table, so the table's notes can point to the controls
  // "above".
  html += status::last_reload_html(view.last_change) + browser_section(view) +
          filter_set_section(view) + https_section(view);
  // Settings changed in config.xml only appear as plain lists or text with no form. The
  // https_filtering row shows its state without a button, because on_off_switch already placed
  // that button, with the id https_filtering-on or -off, in the HTTPS section.
  html += "<h2>Every setting</h2><table class=\"settings\"><tr><th>Setting</th><th>In force"
          "</th><th>What it does</th></tr>" +
          row("use_fetching", on_off_switch(view, "use_fetching", values.use_fetching),
              "Filters pages at all. Off, every page passes as the site sent it.") +
          row("filters", status::filters_html(values.filters),
              "The filters run over every filtered page, in this order; each turns what it "
              "matches into an HTML comment or rewrites the page. Chosen above as a set.") +
          row("filters_append_on_match", status::filters_html(values.filters_append_on_match),
              "Run only when the filters above removed something: they put the opt-out bar "
              "at the top of the page.") +
          row("incoming_whitelist", status::list_html(values.incoming_whitelist, "empty: every client"),
              "The client addresses the proxy serves; any other connection is closed at "
              "once. Changed in config.xml only.") +
          row("user_agent_whitelist_for_filtering",
              status::list_html(values.user_agent_whitelist_for_filtering, "empty: no browser"),
              "Patterns of the User-Agent: a browser that matches one gets filtered pages. "
              "Set above for the browser you are using.") +
          row("url_blacklist",
              pattern_list(view, values.url_blacklist, "blacklist_remove", "blacklist_add"),
              "Patterns of the address: a request whose URL matches one is refused (the "
              "connection is closed).") +
          row("https_filtering",
              std::string("<b>") + (values.https_filtering ? "on" : "off") + "</b>",
              "Opens HTTPS tunnels to filter the pages inside them; off, they pass "
              "untouched. Switched above.") +
          row("https_filtering_exempt",
              pattern_list(view, values.https_filtering_exempt, "exempt_remove", "exempt_add"),
              "Patterns of the tunnel target, matched whole as <code>host:port</code> (host "
              "in lower case, no final dot, IPv6 in brackets): a matching tunnel is never "
              "opened, as for a bank: <code>mybank\\.example:443</code>.") +
          row("upstream_trusted_cas",
              values.upstream_trusted_cas.empty() ? std::string("<i>none</i>")
                                                  : code_html(values.upstream_trusted_cas),
              "A PEM file of further authorities trusted for sites opened for HTTPS "
              "filtering, beside the system's. Changed in config.xml only.") +
          row("forward_accept_encoding",
              on_off_switch(view, "forward_accept_encoding", values.forward_accept_encoding),
              "Lets responses that are not filtered travel compressed as the browser asked; "
              "off, every response comes uncompressed.") +
          row("learned_exemption_hours", learned_list(view, values.learned_exemption_hours),
              "Hours a tunnel target passes unopened after opening it failed: the browser "
              "refused the proxy's certificate, or the site asked for a client certificate "
              "or could not be spoken to; Forget opens it again from its next tunnel on. "
              "0 learns none. The hours are changed in config.xml only.") +
          row("upstream_proxy", parent_proxy_form(view, values.upstream_proxy),
              "The proxy every connection goes through where the network requires one: "
              "<code>http://host:port</code> (an IPv6 address in brackets), with the user "
              "name and password it asks for, if any (sent as Basic credentials). Empty, "
              "the proxy connects directly. The password is never shown; left empty "
              "here, it stays as it is, and an empty user drops both.") +
          "</table></body></html>\n";
  // The page ends with the table, so each setting's row is the last thing a reader scrolls to.
  return html;
}

}  // namespace settings_page
