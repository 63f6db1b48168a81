// Inspected tunnels through the real listener: a TLS origin on 127.0.0.1 with
// certificates of the test's own authority (trusted through upstream_trusted_cas), a
// client that trusts calmpage's authority, and everything the session does for plain
// requests happening inside the decrypted stream.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include "config/settings.hpp"
#include "config/standard_settings.hpp"
#include "connection/tls/certificate_authority.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "server/server.hpp"
#include "support/compressed_bodies.hpp"
#include "support/log_capture.hpp"
#include "support/page_origin.hpp"
#include "support/proxy_under_test.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "support/test_parent_proxy.hpp"
#include "support/tls_origin.hpp"
#include "support/tls_test_client.hpp"

namespace {

const std::string whitelisted_agent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko\r\n";
const std::string widget_page =
    "<html><body><p>secret text of the site</p>"
    "<iframe src=\"https://127.0.0.1/facebook.com/plugins/like.php?href=x\" width=\"90\"></iframe>"
    "<script>//connect.facebook.net/en_US/sdk.js</script></body></html>";

std::string ok_response(const std::string& body, const std::string& type = "text/html") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& path, const std::string& extra = whitelisted_agent) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

/// What a browser that sends its TLS hello in the same write as its CONNECT head gets
/// for `request` inside the tunnel, trusting `ca_file` for 127.0.0.1: the decrypted
/// answer, "" when the handshake fails. OpenSSL works on memory buffers here, so the
/// hello exists before the head is sent; the bytes go over a plain loopback socket.
std::string answer_to_an_eager_browser(unsigned short proxy_port, const std::string& target,
                                       const std::string& ca_file, const std::string& request) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.get()), "127.0.0.1");
  BIO* incoming = BIO_new(BIO_s_mem());
  BIO* outgoing = BIO_new(BIO_s_mem());
  SSL_set_bio(tls.get(), incoming, outgoing);
  SSL_set_connect_state(tls.get());
  SSL_do_handshake(tls.get());  // writes the hello

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), proxy_port});
  const timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const auto flush = [&](std::string text = "") {
    char piece[4096];
    for (int n; (n = BIO_read(outgoing, piece, sizeof piece)) > 0;) text.append(piece, n);
    boost::system::error_code ignored;
    boost::asio::write(socket, boost::asio::buffer(text), ignored);
  };
  std::string received;
  const auto receive = [&] {
    char piece[4096];
    boost::system::error_code error;
    const std::size_t n = socket.read_some(boost::asio::buffer(piece), error);
    received.append(piece, n);
    return !error;
  };
  flush("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
  while (received.find("\r\n\r\n") == std::string::npos) {
    if (!receive()) return "";
  }
  const std::size_t head_end = received.find("\r\n\r\n") + 4;
  if (received.rfind("HTTP/1.1 200 ", 0) != 0) return "";
  BIO_write(incoming, received.data() + head_end, static_cast<int>(received.size() - head_end));
  for (int round = 0; SSL_do_handshake(tls.get()) != 1; ++round) {
    flush();
    if (round > 50 || SSL_want_read(tls.get()) == 0) return "";
    received.clear();
    if (!receive()) return "";
    BIO_write(incoming, received.data(), static_cast<int>(received.size()));
  }
  SSL_write(tls.get(), request.data(), static_cast<int>(request.size()));
  flush();
  std::string answer;
  for (int round = 0; round < 50 && answer.find("</html>") == std::string::npos; ++round) {
    received.clear();
    if (!receive()) break;
    BIO_write(incoming, received.data(), static_cast<int>(received.size()));
    char piece[4096];
    for (int n; (n = SSL_read(tls.get(), piece, sizeof piece)) > 0;) answer.append(piece, n);
  }
  return answer;
}

class https_inspection_test : public ::testing::Test {
 protected:
  https_inspection_test() {
    write_file(origin_authority_file, origin_authority.certificate_pem());
    configuration.https_filtering = true;
    configuration.upstream_trusted_cas = origin_authority_file;
  }

  /// The listener with HTTPS filtering set up from `configuration` in the test's folder.
  /// `listener`, when given, is set to the server for the test to reach its state.
  std::unique_ptr<proxy_under_test> start_proxy(server** listener = nullptr) {
    auto tools = tls::prepare_https_filtering(configuration, dir.path());
    EXPECT_EQ(tools != nullptr, configuration.https_filtering);
    return std::make_unique<proxy_under_test>(
        configuration, 2, std::nullopt, std::nullopt, tools, [listener](server& s) {
          if (listener != nullptr) *listener = &s;
        });
  }

  /// Waits (bounded) until the log tells `target` was learned for `reason`; then how
  /// many times it was.
  int learned_lines(const std::string& target, const std::string& reason) const {
    const std::string tail = "]Tunnels to " + target + " pass uninspected for 24 hours from now: " + reason;
    int found = 0;
    for (int round = 0; round < 500 && found == 0; ++round) {
      if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      found = 0;
      for (const auto& message : log.messages()) {
        if (message.size() > tail.size() && message[0] == '[' &&
            message.compare(message.size() - tail.size(), tail.size(), tail) == 0) {
          ++found;
        }
      }
    }
    return found;
  }

  /// A page through a fresh tunnel to `origin` by a browser trusting `ca_file`: the
  /// response, or the handshake's failure.
  std::string page_through(const proxy_under_test& proxy, const tls_origin& origin,
                           const std::string& ca_file) {
    tls_test_client browser(proxy.port(), target(origin));
    const std::string failure = browser.handshake(ca_file, "127.0.0.1");
    if (!failure.empty()) return "handshake failed: " + failure;
    if (!browser.send(get("/page"))) return "send failed";
    return browser.read_response();
  }

  /// A certificate for 127.0.0.1 signed by the origin's authority.
  test_identity good_origin_identity() const {
    return make_test_certificate({"origin", {}, {"127.0.0.1"}}, &origin_authority);
  }

  std::string calmpage_authority_file() const {
    return dir.file(tls::ca_certificate_file_name);
  }

  static std::string target(const tls_origin& origin) {
    return "127.0.0.1:" + std::to_string(origin.port());
  }

  log_capture log;
  temp_dir dir;
  test_identity origin_authority = make_test_authority({"origin test authority"});
  std::string origin_authority_file = dir.file("origin-authority.pem");
  settings configuration = standard_settings();
};

TEST_F(https_inspection_test, pages_are_filtered_inside_the_tunnel_over_one_kept_connection) {
  const test_identity identity = good_origin_identity();
  tls_origin origin(identity, ok_response(widget_page));
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.connect_reply().rfind("HTTP/1.1 200", 0), 0u) << browser.connect_reply();
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  EXPECT_EQ(browser.agreed_protocol(), "http/1.1");  // h2 was offered too

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(browser.send(get("/page?round=" + std::to_string(round))));
    const std::string response = browser.read_response();
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("Click here to enable facebook buttons"), std::string::npos);
    EXPECT_NE(response.find("<!-- calmpage <iframe"), std::string::npos) << response;
    EXPECT_NE(response.find("secret text of the site"), std::string::npos);
  }
  // One verified connection to the origin carried every request, in origin form.
  EXPECT_EQ(origin.handshakes_completed(), 1);
  const auto heads = origin.request_heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[2].rfind("GET /page?round=2 HTTP/1.1\r\n", 0), 0u) << heads[2];
  // The origin was offered http/1.1 alone.
  EXPECT_EQ(origin.offered_protocols(), std::vector<std::string>{"http/1.1"});

  // A browser that leaves between requests without close_notify, as many do, ends the
  // session as quietly as one that closes a plain connection.
  browser.close_without_close_notify();
  ASSERT_TRUE(origin.wait_for_clients_gone(1));
  EXPECT_EQ(log.at_level(quarn::error), std::vector<std::string>{});
}

TEST_F(https_inspection_test, calmpage_off_and_other_browsers_get_the_page_as_sent) {
  tls_origin origin(good_origin_identity(), ok_response(widget_page));
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/page?calmpage=off")));
  EXPECT_EQ(browser.read_response(), ok_response(widget_page));
  ASSERT_TRUE(browser.send(get("/page", "User-Agent: Firefox\r\n")));
  EXPECT_EQ(browser.read_response(), ok_response(widget_page));
}

TEST_F(https_inspection_test, compressed_pages_are_decoded_and_filtered_inside_the_tunnel) {
  const std::string body = compress_body(content_coding::gzip, widget_page);
  tls_origin origin(good_origin_identity(),
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/page")));
  const std::string response = browser.read_response();
  EXPECT_EQ(response.find("Content-Encoding"), std::string::npos) << response;
  EXPECT_NE(response.find("<!-- calmpage <iframe"), std::string::npos) << response;
  EXPECT_NE(response.find("secret text of the site"), std::string::npos);
}

TEST_F(https_inspection_test, the_url_blacklist_sees_https_urls) {
  configuration.url_blacklist = {"^https://127\\.0\\.0\\.1:\\d+/forbidden"};
  tls_origin origin(good_origin_identity(), ok_response("fine"));
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/forbidden/page")));
  EXPECT_EQ(browser.read_until_eof(), "");
  EXPECT_TRUE(origin.request_heads().empty());
}

struct bad_origin_case {
  const char* name;
  const char* reason_words;  ///< what the page and the log line must say
};

class https_bad_origin_test : public https_inspection_test,
                              public ::testing::WithParamInterface<bad_origin_case> {
 protected:
  test_identity identity_for(const std::string& name) {
    test_identity stranger = make_test_authority({"unknown authority"});
    if (name == "expired") {
      test_certificate_fields fields{"origin", {}, {"127.0.0.1"}};
      fields.not_before = std::chrono::hours(-48);
      fields.not_after = std::chrono::hours(-24);
      return make_test_certificate(fields, &origin_authority);
    }
    if (name == "wrong_name") {
      return make_test_certificate({"origin", {"elsewhere.invalid"}, {"127.0.0.2"}},
                                   &origin_authority);
    }
    if (name == "self_signed") return make_test_certificate({"origin", {}, {"127.0.0.1"}}, nullptr);
    return make_test_certificate({"origin", {}, {"127.0.0.1"}}, &stranger);  // unknown_authority
  }
};

TEST_P(https_bad_origin_test, is_refused_with_a_page_naming_host_and_reason) {
  const test_identity identity = identity_for(GetParam().name);
  tls_origin origin(identity, ok_response(widget_page));
  server* listener = nullptr;
  auto proxy = start_proxy(&listener);
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  browser.send(get("/page"));
  const std::string page = browser.read_until_eof();
  EXPECT_EQ(page.rfind("HTTP/1.1 502 ", 0), 0u) << page;
  EXPECT_NE(page.find("127.0.0.1"), std::string::npos) << page;
  EXPECT_NE(page.find(GetParam().reason_words), std::string::npos) << page;
  EXPECT_EQ(page.find("secret text of the site"), std::string::npos);
  EXPECT_TRUE(origin.request_heads().empty()) << "a request reached a refused origin";
  // A certificate that fails is no reason to pass the target through later.
  EXPECT_TRUE(listener->state.learned_exemptions.current().empty());
  bool warned = false;
  for (const auto& entry : log.entries()) {
    warned |= entry.level == quarn::warning &&
              entry.message.find(GetParam().reason_words) != std::string::npos &&
              entry.message.find("127.0.0.1") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

INSTANTIATE_TEST_SUITE_P(
    certificates, https_bad_origin_test,
    ::testing::Values(bad_origin_case{"expired", "expired"},
                      bad_origin_case{"wrong_name", "wrong host"},
                      bad_origin_case{"self_signed", "self-signed"},
                      bad_origin_case{"unknown_authority", "unknown authority"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(https_inspection_test, exempt_targets_and_filtering_off_leave_the_tunnel_untouched) {
  for (const bool exempt : {false, true}) {  // off first: it must make no authority
    SCOPED_TRACE(exempt ? "exempt target" : "filtering off");
    configuration.https_filtering = exempt;
    configuration.https_filtering_exempt = {exempt ? "127\\.0\\.0\\.1:[0-9]+" : "^nothing$"};
    tls_origin origin(good_origin_identity(), ok_response(widget_page));
    auto proxy = start_proxy();
    tls_test_client browser(proxy->port(), target(origin));
    // The origin's own certificate reaches the browser, and the page comes unfiltered.
    ASSERT_EQ(browser.handshake(origin_authority_file, "127.0.0.1"), "");
    ASSERT_TRUE(browser.send(get("/page")));
    EXPECT_EQ(browser.read_response(), ok_response(widget_page));
    // With filtering off no authority is made at all.
    EXPECT_EQ(std::filesystem::exists(dir.file(tls::ca_key_file_name)), exempt);
  }
}

TEST_F(https_inspection_test, an_exemption_must_match_the_whole_target) {
  tls_origin origin(good_origin_identity(), ok_response(widget_page));
  const std::string port = std::to_string(origin.port());
  // Each names a part of the target only.
  configuration.https_filtering_exempt = {"7\\.0\\.0\\.1:" + port, "127\\.0\\.0\\.1",
                                          "127\\.0\\.0\\.1:" + port.substr(0, port.size() - 1)};
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/page")));
  EXPECT_NE(browser.read_response().find("<!-- calmpage"), std::string::npos);
}

// A query inside HTTPS may carry a session or a token: the log gets the address without it.
TEST_F(https_inspection_test, addresses_inside_the_tunnel_are_logged_without_their_query) {
  configuration.url_blacklist = {"blocked"};
  tls_origin origin(good_origin_identity(), ok_response(widget_page));
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/blocked?token=s3cret#part")));
  browser.read_until_eof();
  EXPECT_TRUE(log.wait_for("Url is on blacklist (https://" + target(origin) + "/blocked)"));
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

// An IPv6 literal as the tunnel's target: the origin's certificate is checked against
// that address, and the browser gets one naming it as an IP address.
TEST_F(https_inspection_test, an_ipv6_literal_target_is_inspected_with_an_address_certificate) {
  tls_origin origin(make_test_certificate({"origin", {}, {"::1"}}, &origin_authority),
                    ok_response(widget_page), {}, tls_origin::ending::keep_open, "::1");
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), "[::1]:" + std::to_string(origin.port()));
  ASSERT_EQ(browser.connect_reply().rfind("HTTP/1.1 200", 0), 0u) << browser.connect_reply();
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "::1"), "");
  ASSERT_TRUE(browser.send("GET /page HTTP/1.1\r\nHost: [::1]\r\n" + whitelisted_agent + "\r\n"));
  const std::string response = browser.read_response();
  EXPECT_NE(response.find("<!-- calmpage <iframe"), std::string::npos) << response;
  EXPECT_EQ(origin.handshakes_completed(), 1);

  // The same origin behind a certificate for 127.0.0.1 only is refused by address.
  tls_origin impostor(good_origin_identity(), ok_response(widget_page), {},
                      tls_origin::ending::keep_open, "::1");
  tls_test_client second(proxy->port(), "[::1]:" + std::to_string(impostor.port()));
  ASSERT_EQ(second.handshake(calmpage_authority_file(), "::1"), "");
  ASSERT_TRUE(second.send("GET /page HTTP/1.1\r\nHost: [::1]\r\n" + whitelisted_agent + "\r\n"));
  const std::string refusal = second.read_until_eof();
  EXPECT_EQ(refusal.rfind("HTTP/1.1 502 ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find("wrong host"), std::string::npos) << refusal;
  EXPECT_TRUE(impostor.request_heads().empty()) << "a request reached a refused origin";
}

// A browser may send its hello in the same packet as its CONNECT head: the tunnel is
// inspected all the same, never relayed past the filters.
TEST_F(https_inspection_test, a_hello_sent_with_the_connect_head_is_inspected) {
  tls_origin origin(good_origin_identity(), ok_response(widget_page));
  auto proxy = start_proxy();
  const std::string answer =
      answer_to_an_eager_browser(proxy->port(), target(origin), calmpage_authority_file(), get("/page"));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("<!-- calmpage"), std::string::npos) << answer;
}

// A body that ends with the connection is whole only when TLS says so: the browser gets
// close_notify after a whole one, and a reset when the origin's side ended without its
// own close_notify or before the body's end.
TEST_F(https_inspection_test, tls_ends_tell_a_whole_response_from_a_cut_one) {
  const std::string until_close =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nall of it";
  const std::string too_short =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nnot 100";
  const struct {
    const char* name;
    std::string response;
    tls_origin::ending ending;
    boost::system::error_code end;
  } cases[] = {
      {"whole, ended by close_notify", until_close, tls_origin::ending::close_notify,
       boost::asio::error::eof},
      {"ended without close_notify", until_close, tls_origin::ending::cut,
       boost::asio::error::connection_reset},
      {"cut mid-body", too_short, tls_origin::ending::cut, boost::asio::error::connection_reset},
      {"kept, then a whole one with Connection: close",
       ok_response("x").insert(17, "Connection: close\r\n"), tls_origin::ending::keep_open,
       boost::asio::error::eof},
  };
  auto proxy = start_proxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tls_origin origin(good_origin_identity(), c.response, {}, c.ending);
    tls_test_client browser(proxy->port(), target(origin));
    ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
    ASSERT_TRUE(browser.send(get("/text", "")));
    const std::string received = browser.read_until_eof();
    EXPECT_EQ(received.substr(received.find("\r\n\r\n")),
              c.response.substr(c.response.find("\r\n\r\n")));
    EXPECT_EQ(browser.end(), c.end) << browser.end().message();
  }
}

TEST_F(https_inspection_test, bytes_that_are_not_tls_pass_as_a_plain_tunnel) {
  page_origin plain({{"/page", {"text/html", widget_page}}});
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), "127.0.0.1:" + std::to_string(plain.port()));
  ASSERT_TRUE(browser.send(get("/page")));
  const std::string response = browser.read_response();
  EXPECT_NE(response.find(widget_page), std::string::npos) << response;  // untouched
}

TEST_F(https_inspection_test, a_browser_that_refuses_the_authority_costs_only_its_session) {
  configuration.learned_exemption_hours = 0;  // learns nothing from the refusal
  tls_origin origin(good_origin_identity(), ok_response(widget_page));
  auto proxy = start_proxy();
  {
    tls_test_client distrustful(proxy->port(), target(origin));
    EXPECT_NE(distrustful.handshake(origin_authority_file, "127.0.0.1"), "");
  }
  {
    tls_test_client garbage(proxy->port(), target(origin));
    garbage.send(std::string("\x16\x03\x01\x00\x05hello garbage", 18));
    // At most a TLS alert comes back before the close, never a byte of the origin's.
    const std::string answer = garbage.read_until_eof();
    EXPECT_TRUE(answer.empty() || answer[0] == '\x15') << answer;
  }
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/page")));
  EXPECT_NE(browser.read_response().find("<!-- calmpage"), std::string::npos);
}

// A program that pins its certificates, or a browser without the authority, refuses the
// proxy's certificate: that target's tunnels then pass untouched, and only that target's.
TEST_F(https_inspection_test, a_refused_certificate_lets_that_targets_tunnels_pass_untouched) {
  tls_origin refused(good_origin_identity(), ok_response(widget_page));
  tls_origin other(good_origin_identity(), ok_response(widget_page));
  server* listener = nullptr;
  auto proxy = start_proxy(&listener);
  {
    tls_test_client pinning(proxy->port(), target(refused));
    EXPECT_NE(pinning.handshake(origin_authority_file, "127.0.0.1"), "");
  }
  ASSERT_EQ(learned_lines(target(refused), "the browser sent alert unknown CA"), 1);

  // The origin's own certificate reaches the browser, and the page comes as it was sent.
  EXPECT_EQ(page_through(*proxy, refused, origin_authority_file), ok_response(widget_page));
  EXPECT_NE(page_through(*proxy, other, calmpage_authority_file()).find("<!-- calmpage"),
            std::string::npos);
  EXPECT_EQ(listener->state.learned_exemptions.recent_refusals().targets, 1u);

  ASSERT_TRUE(listener->state.learned_exemptions.forget(target(refused)));
  EXPECT_NE(page_through(*proxy, refused, calmpage_authority_file()).find("<!-- calmpage"),
            std::string::npos);
  EXPECT_EQ(learned_lines(target(refused), "the browser sent alert unknown CA"), 1);
}

struct client_certificate_case {
  const char* name;
  bool required;
  bool tls12_only;
};

void PrintTo(const client_certificate_case& c, std::ostream* os) { *os << c.name; }

class https_client_certificate_test
    : public https_inspection_test,
      public ::testing::WithParamInterface<client_certificate_case> {};

// An origin that asks for a client certificate wants one the proxy does not have: the
// browser is to answer it, so the next tunnel passes untouched (the browser's own ALPN
// offer, h2 among it, reaches the origin). The certificate is still verified meanwhile.
TEST_P(https_client_certificate_test, an_origin_asking_for_one_is_learned) {
  tls_origin origin(good_origin_identity(), ok_response(widget_page));
  origin.ask_for_client_certificates(GetParam().required, GetParam().tls12_only);
  auto proxy = start_proxy();
  const std::string first = page_through(*proxy, origin, calmpage_authority_file());
  if (!GetParam().required) {
    EXPECT_NE(first.find("<!-- calmpage"), std::string::npos) << first;
  }
  ASSERT_EQ(learned_lines(target(origin), "the origin asks for a client certificate"), 1);
  const std::vector<std::string> by_the_proxy = origin.offered_protocols();
  EXPECT_EQ(std::count(by_the_proxy.begin(), by_the_proxy.end(), "h2"), 0);

  const std::string second = page_through(*proxy, origin, origin_authority_file);
  if (!GetParam().required) {
    EXPECT_EQ(second, ok_response(widget_page));
  }
  const std::vector<std::string> by_the_browser = origin.offered_protocols();
  EXPECT_EQ(std::count(by_the_browser.begin(), by_the_browser.end(), "h2"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    origins, https_client_certificate_test,
    ::testing::Values(client_certificate_case{"optional", false, false},
                      client_certificate_case{"optional_tls12", false, true},
                      client_certificate_case{"required_tls12", true, true},
                      client_certificate_case{"required", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(https_inspection_test, two_sessions_each_see_only_their_own_origin) {
  tls_origin first(good_origin_identity(), ok_response("<p>first site</p>"));
  tls_origin second(good_origin_identity(), ok_response("<p>second site</p>"));
  auto proxy = start_proxy();
  tls_test_client a(proxy->port(), target(first));
  tls_test_client b(proxy->port(), target(second));
  ASSERT_EQ(a.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_EQ(b.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(a.send(get("/a")));
    ASSERT_TRUE(b.send(get("/b")));
    const std::string for_b = b.read_response();
    const std::string for_a = a.read_response();
    EXPECT_NE(for_b.find("\r\n\r\n<p>second site</p>"), std::string::npos) << for_b;
    EXPECT_EQ(for_b.find("first"), std::string::npos) << for_b;
    EXPECT_NE(for_a.find("\r\n\r\n<p>first site</p>"), std::string::npos) << for_a;
    EXPECT_EQ(for_a.find("second"), std::string::npos) << for_a;
  }
}

TEST_F(https_inspection_test, a_websocket_becomes_a_tunnel_of_the_decrypted_bytes) {
  tls_origin origin(good_origin_identity(),
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\n\r\n");
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/socket", "Upgrade: websocket\r\nConnection: Upgrade\r\n")));
  EXPECT_EQ(browser.read_head().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(browser.send("frames both ways"));
  EXPECT_EQ(browser.read_exactly(16), "frames both ways");
}

// The tunnel, not the session, holds the browser's TLS by then: an origin that cuts
// the switched connection still has the browser's connection reset, not ended as if
// whole.
TEST_F(https_inspection_test, a_websocket_its_origin_cuts_resets_the_browser) {
  tls_origin origin(good_origin_identity(),
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\n\r\n",
                    {}, tls_origin::ending::cut);
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/socket", "Upgrade: websocket\r\nConnection: Upgrade\r\n")));
  EXPECT_EQ(browser.read_head().rfind("HTTP/1.1 101 ", 0), 0u);
  EXPECT_EQ(browser.read_until_eof(), "");
  EXPECT_EQ(browser.end(), boost::asio::error::connection_reset) << browser.end().message();
}

}  // namespace

namespace {

// Through a parent proxy, an inspected tunnel reaches its origin by the parent's
// CONNECT, again for each new connection inside the tunnel; the origin is verified
// against its own name, as when connected directly.
TEST_F(https_inspection_test, inspected_tunnels_go_through_the_parent_proxys_connect) {
  const std::string authorization = "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==";
  test_parent_proxy parent(authorization);
  configuration.upstream_proxy = parent.setting("Aladdin:open%20sesame@");
  // The origin ends each connection after one response: the second request needs a
  // new tunnel through the parent.
  tls_origin origin(good_origin_identity(), ok_response(widget_page), {},
                    tls_origin::ending::close_notify);
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.connect_reply().rfind("HTTP/1.1 200", 0), 0u) << browser.connect_reply();
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(browser.send(get("/page")));
    const std::string response = browser.read_response();
    EXPECT_NE(response.find("<!-- calmpage <iframe"), std::string::npos) << response;
  }
  EXPECT_EQ(origin.handshakes_completed(), 2);
  const std::string connect = "CONNECT " + target(origin) + " HTTP/1.1\r\nHost: " +
                              target(origin) + "\r\nProxy-Authorization: " + authorization +
                              "\r\n\r\n";
  EXPECT_EQ(parent.request_heads(), (std::vector<std::string>{connect, connect}));
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.find("open sesame"), std::string::npos) << message;
  }
}

TEST_F(https_inspection_test, an_origin_behind_the_parent_is_verified_as_strictly) {
  test_parent_proxy parent;
  configuration.upstream_proxy = parent.setting();
  const test_identity stranger = make_test_authority({"unknown authority"});
  tls_origin origin(make_test_certificate({"origin", {}, {"127.0.0.1"}}, &stranger),
                    ok_response(widget_page));
  auto proxy = start_proxy();
  tls_test_client browser(proxy->port(), target(origin));
  ASSERT_EQ(browser.handshake(calmpage_authority_file(), "127.0.0.1"), "");
  ASSERT_TRUE(browser.send(get("/page")));
  const std::string response = browser.read_response();
  EXPECT_EQ(response.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << response;
  EXPECT_NE(response.find("No secure connection to 127.0.0.1"), std::string::npos) << response;
  EXPECT_TRUE(origin.request_heads().empty());
  EXPECT_EQ(parent.request_heads().size(), 1u);
}

}  // namespace
