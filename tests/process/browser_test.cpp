// A real browser (headless Chromium) through the built proxy: the standard filters turn
// the widgets of a page into comments and put the opt-out bar first; clicking the bar
// reloads the page with calmpage=off, unfiltered. Every address is on this machine.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/config.hpp"
#include "config/standard_settings.hpp"
#include "process/process_fixture.hpp"
#include "support/devtools_page.hpp"
#include "support/page_origin.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_origin.hpp"

namespace {

constexpr const char* chromium_binary = "/usr/bin/chromium";
constexpr const char* filtered_user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko";
constexpr const char* bar_text = "Click here to enable facebook buttons";

/// The test page. Its widget iframe points back at the loopback origin with a URL that
/// the standard widget expression still matches; the SDK script is inline text. With
/// "click" in its query the page clicks the opt-out bar once it has loaded.
std::string test_page(unsigned short port) {
  return "<html><head><title>calmpage test page</title></head><body>\n"
         "<p id=\"content\">An ordinary paragraph.</p>\n"
         "<iframe src=\"http://127.0.0.1:" + std::to_string(port) +
         "/facebook.com/plugins/like.php?href=x\" width=\"120\" height=\"30\"></iframe>\n"
         "<script>//connect.facebook.net/en_US/sdk.js</script>\n"
         "<script>\n"
         "window.addEventListener('load', function () {\n"
         "  if (location.search.indexOf('click') === -1) return;\n"
         "  var bar = document.body.firstElementChild;\n"
         "  if (bar && bar.tagName === 'DIV' && bar.hasAttribute('onclick')) bar.click();\n"
         "});\n"
         "</script>\n"
         "</body></html>\n";
}

class browser_test : public process_test {
 protected:
  void SetUp() override {
    if (::access(chromium_binary, X_OK) != 0) GTEST_SKIP() << "chromium is not installed";
    // The standard settings, plus a blacklist that refuses every target off this machine,
    // so that nothing the browser asks for can make the proxy look up an outside host.
    settings configuration = standard_settings();
    configuration.url_blacklist = {"^(?!(https?://)?127\\.0\\.0\\.1[:/])"};
    save_settings(configuration, folder_.file("config.xml"));
  }

  /// Turns HTTPS filtering on, trusting `origin_authority` for origins.
  void filter_https(const test_identity& origin_authority) {
    settings configuration = load_settings(folder_.file("config.xml"));
    write_file(folder_.file("origin-authority.pem"), origin_authority.certificate_pem());
    configuration.https_filtering = true;
    configuration.upstream_trusted_cas = folder_.file("origin-authority.pem");
    save_settings(configuration, folder_.file("config.xml"));
  }

  /// A home folder whose NSS database trusts calmpage's authority, as a user who
  /// followed the README has: the browser accepts calmpage's site certificates and
  /// nothing else changes (no flag that ignores certificate errors).
  bool trust_calmpage_authority() {
    // The proxy listens before it has made its authority: wait for the file.
    const std::string authority = folder_.file("calmpage-ca.pem");
    for (int i = 0; i < 200 && !std::filesystem::exists(authority); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string database = folder_.file("home/.pki/nssdb");
    std::filesystem::create_directories(database);
    const std::string command = "certutil -d sql:" + database + " -N --empty-password && " +
                                "certutil -d sql:" + database +
                                " -A -t C,, -n calmpage -i " + folder_.file("calmpage-ca.pem");
    home_ = folder_.file("home");
    return std::system(command.c_str()) == 0;
  }

  /// Runs headless Chromium through the proxy on `url`; returns the DOM it rendered.
  std::string render(const std::string& url, const std::string& proxy = fixed_proxy) const {
    const std::string command =
        (home_.empty() ? std::string() : "HOME=" + home_ + " ") + "timeout 90 " + chromium_binary +
        " --headless --no-sandbox --disable-gpu --no-first-run"
        " --disable-background-networking --disable-component-update --disable-sync"
        " --disable-default-apps --disable-extensions --disable-features=BackForwardCache"
        " --user-data-dir=" + folder_.file("chromium-profile") +
        " " + proxy +
        " --user-agent='" + filtered_user_agent + "'"
        " --virtual-time-budget=5000 --dump-dom '" + url + "' 2>/dev/null";
    std::string dom;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return dom;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) dom.append(buffer, n);
    ::pclose(pipe);
    return dom;
  }

  /// Chromium through the proxy with its own User-Agent, driven over DevTools; its home
  /// is `home` (where it finds the NSS database it trusts).
  std::unique_ptr<child_process> start_chromium(const std::string& home,
                                                const std::string& profile) const {
    std::filesystem::create_directories(home);
    return std::make_unique<child_process>(
        "/usr/bin/env",
        std::vector<std::string>{
            "HOME=" + home, chromium_binary, "--headless", "--no-sandbox", "--disable-gpu",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-default-apps", "--disable-extensions",
            "--user-data-dir=" + profile, "--remote-debugging-port=0",
            "--proxy-server=http://127.0.0.1:8088", "--proxy-bypass-list=<-loopback>",
            "about:blank"},
        folder_.path());
  }

  /// The proxy as the README's Chromium line sets it, loopback sites included.
  static constexpr const char* fixed_proxy =
      "--proxy-server=http://127.0.0.1:8088 --proxy-bypass-list='<-loopback>'";
  /// The PAC file shipped in examples/. Chromium takes no file:// PAC address, so the
  /// README gives it as a data: address, and so does this.
  static std::string shipped_pac() {
    return "--proxy-pac-url=\"data:application/x-ns-proxy-autoconfig;base64,"
           "$(base64 -w0 " CALMPAGE_PAC_FILE ")\"";
  }

  std::string home_;
};

TEST_F(browser_test, widgets_become_comments_and_the_bar_reloads_unfiltered) {
  page_origin site({{"/facebook.com/plugins/like.php", {"text/html", "<p>like</p>"}}});
  site.add_page("/page", {"text/html", test_page(site.port())});
  auto proxy = start_proxy();
  const std::string page_url = "http://127.0.0.1:" + std::to_string(site.port()) + "/page";

  const std::string filtered = render(page_url);
  ASSERT_NE(filtered.find("<body>"), std::string::npos) << filtered;
  const std::string body = filtered.substr(filtered.find("<body>") + 6);
  // The bar comes first in the body; the widgets are comments now.
  EXPECT_EQ(body.find("<div style=\"background-color:#D3D3D3;"), 0u) << body;
  EXPECT_NE(body.find(bar_text), std::string::npos);
  EXPECT_NE(body.find("<!-- calmpage <iframe src=\"http://127.0.0.1:"), std::string::npos) << body;
  EXPECT_NE(body.find("<!-- calmpage <script>//connect.facebook.net/en_US/sdk.js</script> -->"),
            std::string::npos) << body;
  EXPECT_NE(body.find("An ordinary paragraph."), std::string::npos);

  // The page clicks its bar: the browser loads the same URL with calmpage=off, unfiltered.
  const std::string clicked = render(page_url + "?click");
  EXPECT_EQ(clicked.find(bar_text), std::string::npos) << clicked;
  EXPECT_EQ(clicked.find("<!-- calmpage"), std::string::npos) << clicked;
  EXPECT_NE(clicked.find("<iframe src=\"http://127.0.0.1:"), std::string::npos) << clicked;
  EXPECT_NE(clicked.find("<script>//connect.facebook.net/en_US/sdk.js</script>"),
            std::string::npos);
  const auto lines = site.request_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "GET /page?click&calmpage=off HTTP/1.1"),
            lines.end());

  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
}

// What a new user does: today's browser gets pages untouched until its switch on the
// settings page is clicked; then HTTPS filtering is turned on there and the authority
// trusted as the page says.
TEST_F(browser_test, the_settings_page_turns_filtering_on_for_this_browser_and_for_https) {
  if (std::system("command -v certutil >/dev/null") != 0) GTEST_SKIP() << "no certutil";
  const test_identity authority = make_test_authority({"origin test authority"});
  const test_identity identity = make_test_certificate({"origin", {}, {"127.0.0.1"}}, &authority);
  const std::string secure_page = test_page(1);
  tls_origin secure_site(identity, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                   "Content-Length: " + std::to_string(secure_page.size()) +
                                   "\r\n\r\n" + secure_page);
  // HTTPS filtering stays off; only the authority of the test origin is set beforehand.
  filter_https(authority);
  settings configuration = load_settings(folder_.file("config.xml"));
  configuration.https_filtering = false;
  save_settings(configuration, folder_.file("config.xml"));
  page_origin site({{"/facebook.com/plugins/like.php", {"text/html", "<p>like</p>"}}});
  site.add_page("/page", {"text/html", test_page(site.port())});
  const std::string page_url = "http://127.0.0.1:" + std::to_string(site.port()) + "/page";
  auto proxy = start_proxy();

  auto browser = start_chromium(folder_.file("home-untrusting"), folder_.file("profile-1"));
  devtools_page tab(devtools_port(folder_.file("profile-1")));
  ASSERT_TRUE(tab.connected()) << browser->standard_error();
  ASSERT_TRUE(tab.open(page_url));
  const std::string untouched = tab.html();
  EXPECT_EQ(untouched.find(bar_text), std::string::npos) << untouched;
  EXPECT_NE(untouched.find("<iframe src=\"http://127.0.0.1:"), std::string::npos) << untouched;

  ASSERT_TRUE(tab.open("http://calmpage.invalid/settings"));
  EXPECT_EQ(tab.evaluate("document.getElementById('filter-browser').click(); true"), "true");
  ASSERT_TRUE(tab.wait_until("document.getElementById('unfilter-browser')")) << tab.html();
  ASSERT_TRUE(tab.open(page_url + "?again"));
  const std::string filtered = tab.html();
  ASSERT_NE(filtered.find("<body>"), std::string::npos) << filtered;
  const std::string body = filtered.substr(filtered.find("<body>") + 6);
  EXPECT_EQ(body.find("<div style=\"background-color:#D3D3D3;"), 0u) << body;
  EXPECT_NE(body.find("<!-- calmpage <script>//connect.facebook.net/en_US/sdk.js</script> -->"),
            std::string::npos) << body;

  ASSERT_TRUE(tab.open("http://calmpage.invalid/settings"));
  EXPECT_EQ(tab.evaluate("document.getElementById('https_filtering-on').click(); true"), "true");
  ASSERT_TRUE(tab.wait_until("document.getElementById('authority')")) << tab.html();
  EXPECT_NE(tab.html().find("certutil -d sql:$HOME/.pki/nssdb"), std::string::npos);
  browser.reset();

  // Trusted as the page says; the browser reads its NSS database when it starts.
  ASSERT_TRUE(trust_calmpage_authority());
  browser = start_chromium(home_, folder_.file("profile-2"));
  devtools_page second(devtools_port(folder_.file("profile-2")));
  ASSERT_TRUE(second.connected()) << browser->standard_error();
  const std::string secure_url = "https://127.0.0.1:" + std::to_string(secure_site.port()) + "/page";
  ASSERT_TRUE(second.open(secure_url));
  const std::string secure = second.html();
  ASSERT_NE(secure.find("<body>"), std::string::npos) << secure;
  const std::string secure_body = secure.substr(secure.find("<body>") + 6);
  EXPECT_EQ(secure_body.find("<div style=\"background-color:#D3D3D3;"), 0u) << secure_body;
  EXPECT_NE(secure_body.find("An ordinary paragraph."), std::string::npos);

  browser.reset();
  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
}

TEST_F(browser_test, the_status_page_opens_with_the_shipped_pac_file) {
  // The browser, set up with the shipped PAC file, hands calmpage.invalid to its proxy
  // without looking it up; the proxy answers it itself (the blacklist refuses anything
  // else off this machine).
  page_origin site({{"/page", {"text/html", test_page(1)}}});
  auto proxy = start_proxy();
  render("http://127.0.0.1:" + std::to_string(site.port()) + "/page");
  const std::string page = render("http://calmpage.invalid/", shipped_pac());
  EXPECT_NE(page.find("<h1>calmpage</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><th>Pages filtered</th><td>1</td></tr>"), std::string::npos) << page;
  EXPECT_NE(page.find("<tr><th>Widgets removed</th><td>2</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
}

TEST_F(browser_test, https_pages_are_filtered_and_bad_origins_get_an_error_page) {
  if (std::system("command -v certutil >/dev/null") != 0) GTEST_SKIP() << "no certutil";
  const test_identity authority = make_test_authority({"origin test authority"});
  const test_identity identity = make_test_certificate({"origin", {}, {"127.0.0.1"}}, &authority);
  test_certificate_fields expired_fields{"origin", {}, {"127.0.0.1"}};
  expired_fields.not_before = std::chrono::hours(-48);
  expired_fields.not_after = std::chrono::hours(-24);
  const test_identity expired = make_test_certificate(expired_fields, &authority);
  const std::string page = test_page(1);  // its widget iframe is a comment once filtered
  tls_origin secure_site(identity, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                   "Content-Length: " + std::to_string(page.size()) +
                                   "\r\n\r\n" + page);
  tls_origin stale_site(expired, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno");
  filter_https(authority);
  auto proxy = start_proxy();
  ASSERT_TRUE(trust_calmpage_authority());

  const std::string filtered =
      render("https://127.0.0.1:" + std::to_string(secure_site.port()) + "/page");
  ASSERT_NE(filtered.find("<body>"), std::string::npos) << filtered;
  const std::string body = filtered.substr(filtered.find("<body>") + 6);
  EXPECT_EQ(body.find("<div style=\"background-color:#D3D3D3;"), 0u) << body;
  EXPECT_NE(body.find("<!-- calmpage <script>//connect.facebook.net/en_US/sdk.js</script> -->"),
            std::string::npos) << body;
  EXPECT_NE(body.find("An ordinary paragraph."), std::string::npos);

  const std::string refused =
      render("https://127.0.0.1:" + std::to_string(stale_site.port()) + "/page");
  EXPECT_NE(refused.find("No secure connection to 127.0.0.1"), std::string::npos) << refused;
  EXPECT_NE(refused.find("expired certificate"), std::string::npos) << refused;

  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
}

}  // namespace
