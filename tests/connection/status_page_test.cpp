// The proxy's own page at http://calmpage.invalid/, asked for through the real session.
// Nothing in these tests has an origin for that name: every answer comes from the proxy.
#include <sys/stat.h>

#include <boost/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "connection/tls/certificate_building.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "filtering_fixture.hpp"
#include "server/server.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string status_request(const std::string& method, const std::string& target,
                           const std::string& more_headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: calmpage.invalid\r\n" + more_headers + "\r\n";
}

std::string header_value(const std::string& head, const std::string& name) {
  boost::xpressive::smatch found;
  const auto line = boost::xpressive::sregex::compile("\r\n" + name + ": ([^\r]*)\r\n",
                                                      boost::xpressive::icase);
  return boost::xpressive::regex_search(head, found, line) ? found[1].str() : std::string();
}

std::string status_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

class status_page_test : public session_filtering_test {
 protected:
  /// One request for the status host on a fresh connection.
  received_response ask(const std::string& path, const std::string& method = "GET") {
    auto client = browser();
    client->send(status_request(method, "http://calmpage.invalid" + path));
    return read_response(*client);
  }

  /// status.json, parsed.
  boost::json::object counters() {
    const received_response r = ask("/status.json");
    EXPECT_EQ(header_value(r.head, "Content-Type"), "application/json");
    boost::system::error_code error;
    boost::json::value parsed = boost::json::parse(r.body, error);
    EXPECT_FALSE(error) << r.body;
    return parsed.is_object() ? parsed.as_object() : boost::json::object();
  }

  /// Whether the log shows an attempt to reach some origin.
  bool tried_an_origin() const {
    for (const auto& message : logs.messages()) {
      if (message.find("resolve") != std::string::npos ||
          message.find("connect") != std::string::npos) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(status_page_test, answers_for_itself_without_any_origin) {
  // A filter that would rewrite the page, were it ever filtered.
  start_proxy(standard_settings_plus("calmpage", "renamed"));
  for (const std::string target :
       {"http://calmpage.invalid/", "http://calmpage.invalid:80/", "http://CALMPAGE.Invalid./",
        "http://calmpage.invalid/?anything=1"}) {
    SCOPED_TRACE(target);
    auto client = browser();
    client->send(status_request("GET", target, whitelisted_agent));
    const received_response r = read_response(*client);
    EXPECT_EQ(status_line(r.head), "HTTP/1.1 200 OK");
    EXPECT_EQ(header_value(r.head, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header_value(r.head, "Cache-Control"), "no-store");
    ASSERT_TRUE(r.has_length);
    EXPECT_NE(r.body.find("<h1>calmpage</h1>"), std::string::npos);
    EXPECT_NE(r.body.find("Version 0.4"), std::string::npos);
    EXPECT_NE(r.body.find("<svg"), std::string::npos);
    // The bounds the proxy keeps to, beside what it holds now.
    EXPECT_NE(r.body.find("<tr><th>Sessions at most (more connections wait their turn)</th>"
                          "<td>1024</td></tr>"),
              std::string::npos);
    EXPECT_NE(r.body.find("<tr><th>At most (a page past it is sent unfiltered)</th>"
                          "<td>256.0 MiB</td></tr>"),
              std::string::npos);
    // Self-contained: nothing is loaded from anywhere, and the page is not filtered.
    EXPECT_EQ(r.body.find("<script"), std::string::npos);
    EXPECT_EQ(r.body.find(" src="), std::string::npos);
  }
  EXPECT_FALSE(tried_an_origin());
}

/// The CSP source of an inline style: 'sha256-<base64 of its SHA-256>'.
std::string style_hash_source(const std::string& style) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(style.data()), style.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

// No other site may frame the page (to make a user click in it unseen), and the page
// may load nothing and run nothing: it only shows text and its own style.
TEST_F(status_page_test, cannot_be_framed_and_loads_nothing) {
  start_proxy(standard_settings());
  for (const std::string path : {"/", "/status.json", "/nothing-here", "/settings"}) {
    SCOPED_TRACE(path);
    const received_response r = ask(path);
    EXPECT_EQ(header_value(r.head, "X-Frame-Options"), "DENY");
    const std::string policy = header_value(r.head, "Content-Security-Policy");
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    // The settings page's forms post to the page itself and nowhere else.
    EXPECT_NE(policy.find(path == "/settings" ? "form-action 'self'" : "form-action 'none'"),
              std::string::npos) << policy;
    if (path != "/" && path != "/settings") continue;
    // The one thing the page needs: its own style sheet, named by its hash.
    const auto start = r.body.find("<style>") + 7;
    const std::string style = r.body.substr(start, r.body.find("</style>") - start);
    EXPECT_NE(policy.find("style-src " + style_hash_source(style)), std::string::npos) << policy;
  }
}

TEST_F(status_page_test, counters_move_after_a_filtered_page) {
  start_proxy(standard_settings());
  const boost::json::object before = counters();
  EXPECT_EQ(before.at("version").as_string(), "0.4");
  EXPECT_EQ(before.at("pages_filtered").as_int64(), 0);
  EXPECT_EQ(before.at("last_hour").as_array().size(), 60u);

  scripted_origin origin({serve({length_head(widget_page.size()) + widget_page}, false)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  ASSERT_EQ(read_response(*client).body, filtered_widget_page);

  const boost::json::object after = counters();
  EXPECT_EQ(after.at("pages_filtered").as_int64(), 1);
  EXPECT_EQ(after.at("pages_changed").as_int64(), 1);
  // The widget iframe and the loader script.
  EXPECT_EQ(after.at("widgets_removed").as_int64(), 2);
  EXPECT_EQ(after.at("sent_unfiltered_too_big").as_int64(), 0);
  EXPECT_EQ(after.at("sessions").as_int64(), 3);
  EXPECT_EQ(after.at("requests").as_int64(), 3);
  const auto& this_minute = after.at("last_hour").as_array().back().as_object();
  EXPECT_EQ(this_minute.at("pages_filtered").as_int64(), 1);
  EXPECT_EQ(this_minute.at("widgets_removed").as_int64(), 2);
  const auto& sites = after.at("top_sites").as_array();
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].as_object().at("host").as_string(), "127.0.0.1");
  EXPECT_EQ(sites[0].as_object().at("widgets_removed").as_int64(), 2);

  const std::string page = ask("/").body;
  EXPECT_NE(page.find("<tr><th>Widgets removed</th><td>2</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>127.0.0.1</td><td>2</td></tr>"), std::string::npos);
}

TEST_F(status_page_test, shows_settings_as_text) {
  settings configuration = standard_settings();
  configuration.user_agent_whitelist_for_filtering = {"<script>alert(1)</script>"};
  configuration.url_blacklist = {"\"><img src=x onerror=alert(2)>"};
  start_proxy(configuration);
  const std::string page = ask("/").body;
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The standard filters' own markup shows as text too.
  EXPECT_NE(page.find("&lt;!-- calmpage [CONTENT] --&gt;"), std::string::npos);
  EXPECT_NE(page.find("forward_accept_encoding</code> is off"), std::string::npos);
}

TEST_F(status_page_test, other_paths_and_methods) {
  start_proxy(standard_settings());
  struct asked {
    std::string method, path, status;
  };
  for (const asked& c : {asked{"GET", "/nothing-here", "HTTP/1.1 404 Not Found"},
                         asked{"GET", "/calmpage-ca.pem", "HTTP/1.1 404 Not Found"},
                         asked{"GET", "/calmpage-ca-key.pem", "HTTP/1.1 404 Not Found"},
                         asked{"DELETE", "/", "HTTP/1.1 405 Method Not Allowed"},
                         asked{"PUT", "/status.json", "HTTP/1.1 405 Method Not Allowed"}}) {
    SCOPED_TRACE(c.method + " " + c.path);
    const received_response r = ask(c.path, c.method);
    EXPECT_EQ(status_line(r.head), c.status);
    EXPECT_EQ(header_value(r.head, "Cache-Control"), "no-store");
    EXPECT_TRUE(r.has_length);
    if (c.status.find("405") != std::string::npos) {
      EXPECT_EQ(header_value(r.head, "Allow"), "GET, HEAD");
    }
  }
  EXPECT_FALSE(tried_an_origin());
}

TEST_F(status_page_test, keeps_the_connection_after_head_and_get) {
  start_proxy(standard_settings());
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("origin")),
                           origin::read_until_eof()}});
  auto client = browser();
  client->send(status_request("HEAD", "http://calmpage.invalid/status.json"));
  const std::string head = client->read_head();
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_NE(std::stoul(header_value(head, "Content-Length")), 0u);
  // No body after a HEAD: the next bytes are the next answer.
  client->send(status_request("GET", "http://calmpage.invalid/status.json"));
  const received_response json = read_response(*client);
  EXPECT_EQ(status_line(json.head), "HTTP/1.1 200 OK");
  EXPECT_EQ(json.body.front(), '{');
  client->send(get(origin.port(), "/"));
  EXPECT_EQ(client->read_exactly(ok_response("origin").size()), ok_response("origin"));
}

TEST_F(status_page_test, a_request_with_a_body_is_answered_and_the_connection_closed) {
  start_proxy(standard_settings());
  auto client = browser();
  client->send(status_request("POST", "http://calmpage.invalid/", "Content-Length: 5\r\n") +
               "GET /");
  const received_response r = read_response(*client);
  EXPECT_EQ(status_line(r.head), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(header_value(r.head, "Connection"), "close");
  EXPECT_TRUE(client->closed_within(std::chrono::seconds(5)));
}

TEST_F(status_page_test, a_tunnel_to_it_is_refused) {
  start_proxy(standard_settings());
  auto client = browser();
  client->send("CONNECT calmpage.invalid:443 HTTP/1.1\r\nHost: calmpage.invalid:443\r\n\r\n");
  const received_response r = read_response(*client);
  EXPECT_EQ(status_line(r.head), "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(client->closed_within(std::chrono::seconds(5)));
  EXPECT_TRUE(logged(".*Tunnel to calmpage\\.invalid:443 refused: it is the proxy's own page\\."));
  EXPECT_FALSE(tried_an_origin());
}

TEST_F(status_page_test, refuses_a_client_that_is_not_admitted) {
  settings configuration = standard_settings();
  configuration.incoming_whitelist = {"127.0.0.2"};
  start_proxy(configuration);
  auto client = browser();
  client->send(status_request("GET", "http://calmpage.invalid/"));
  EXPECT_TRUE(client->read_until_eof().empty());
  EXPECT_TRUE(logged("Reject connection from 127\\.0\\.0\\.1 because the address is not in the whitelist\\."));
}

TEST_F(status_page_test, says_why_https_filtering_could_not_start) {
  temp_dir dir;
  settings configuration = standard_settings();
  configuration.https_filtering = true;
  ASSERT_TRUE(tls::prepare_https_filtering(configuration, dir.path()));
  // Another user of the machine could now read the key.
  ::chmod(dir.file(tls::ca_key_file_name).c_str(), 0644);
  std::string failure;
  EXPECT_FALSE(tls::prepare_https_filtering(configuration, dir.path(), &failure));
  proxy = std::make_unique<proxy_under_test>(
      configuration, 2, std::nullopt, std::nullopt, nullptr,
      [&failure](server& listener) { listener.state.https_filtering_failure = failure; });

  const std::string page = ask("/").body;
  EXPECT_NE(page.find("HTTPS filtering is off although config.xml asks for it:</b> certificate "
                      "authority unusable: " + dir.file(tls::ca_key_file_name) +
                      " can be read or changed by other users (mode 0644)"),
            std::string::npos)
      << page;
  EXPECT_EQ(status_line(ask("/calmpage-ca.pem").head), "HTTP/1.1 404 Not Found");
}

TEST_F(status_page_test, lists_learned_targets_and_warns_of_refusals_from_many_sites) {
  for (const std::size_t refused_targets : {std::size_t{1}, tls::learned_exemptions::many_targets}) {
    SCOPED_TRACE(refused_targets);
    proxy = std::make_unique<proxy_under_test>(
        standard_settings(), 2, std::nullopt, std::nullopt, nullptr,
        [refused_targets](server& listener) {
          auto& learned = listener.state.learned_exemptions;
          learned.learn("pinned.example:443", "the browser sent alert <bad certificate>",
                        std::chrono::hours(24));
          for (std::size_t i = 0; i < refused_targets; ++i) {
            learned.note_browser_refusal("site" + std::to_string(i) + ".example:443");
          }
        });
    const std::string page = ask("/").body;
    EXPECT_NE(page.find("<td>pinned.example:443</td><td>the browser sent alert &lt;bad "
                        "certificate&gt;</td>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("the authority is most likely not imported") != std::string::npos,
              refused_targets >= tls::learned_exemptions::many_targets)
        << page;
  }
}

TEST_F(status_page_test, offers_the_authority_certificate_only_with_https_filtering) {
  temp_dir dir;
  settings configuration = standard_settings();
  configuration.https_filtering = true;
  const auto tools = tls::prepare_https_filtering(configuration, dir.path());
  ASSERT_TRUE(tools);
  proxy = std::make_unique<proxy_under_test>(configuration, 2, std::nullopt, std::nullopt, tools);

  const received_response pem = ask("/calmpage-ca.pem");
  EXPECT_EQ(status_line(pem.head), "HTTP/1.1 200 OK");
  EXPECT_EQ(header_value(pem.head, "Content-Type"), "application/x-pem-file");
  EXPECT_EQ(header_value(pem.head, "Cache-Control"), "no-store");
  EXPECT_EQ(pem.body, tls::to_pem(tools->authority->certificate()));
  EXPECT_EQ(pem.body.find("PRIVATE"), std::string::npos);
  EXPECT_EQ(status_line(ask("/calmpage-ca-key.pem").head), "HTTP/1.1 404 Not Found");

  const std::string page = ask("/").body;
  EXPECT_NE(page.find("<a href=\"/calmpage-ca.pem\">"), std::string::npos);
  EXPECT_NE(page.find("certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n calmpage -i calmpage-ca.pem"),
            std::string::npos);
}

}  // namespace
