// The settings page through a running proxy: each switch is checked, written to
// config.xml and put in force at once; a change that is refused, or that does not come
// from the page itself, leaves config.xml byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/xpressive/xpressive.hpp>

#include "config/config.hpp"
#include "config/standard_settings.hpp"
#include "connection/settings_page/change_guard.hpp"
#include "connection/settings_page/filter_sets.hpp"
#include "server/server.hpp"
#include "server/settings_reloader.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_client.hpp"

namespace {

namespace xp = boost::xpressive;

constexpr char firefox[] =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
constexpr char page_origin[] = "Origin: http://calmpage.invalid\r\n";

struct answer {
  std::string head;
  std::string body;
  std::string status() const { return head.substr(0, head.find("\r\n")); }
};

std::string settings_text(const settings& values) {
  std::ostringstream out;
  save_settings(values, out);
  return out.str();
}

/// A running proxy whose settings page changes config.xml in a folder of its own.
class settings_page_test : public ::testing::Test {
 protected:
  void SetUp() override {
    settings initial = standard_settings();
    initial.url_blacklist = {"blocked\\.test"};
    save_settings(initial, path);
    proxy = std::make_unique<server>(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    proxy->use_settings(load_settings(path));
    reloader = std::make_unique<settings_reloader>(*proxy, path);
    thread = std::thread([this] { proxy->run(2); });
    client = std::make_unique<test_client>(proxy->local_port());
  }

  void TearDown() override {
    client.reset();
    proxy->stop();
    thread.join();
    reloader.reset();
    proxy.reset();
  }

  /// One request on the kept connection; the body is sent after the head.
  answer ask(const std::string& method, const std::string& target, const std::string& headers,
             const std::string& body = "") {
    std::string head = method + " http://calmpage.invalid" + target +
                       " HTTP/1.1\r\nHost: calmpage.invalid\r\nUser-Agent: " + user_agent +
                       "\r\n" + headers;
    if (!body.empty()) {
      head += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n";
    }
    answer a;
    if (!client->send(head + "\r\n") || !client->send(body)) return a;
    a.head = client->read_head();
    xp::smatch found;
    static const auto length = xp::sregex::compile("\r\nContent-Length: (\\d+)\r\n");
    if (xp::regex_search(a.head, found, length)) {
      a.body = client->read_exactly(std::stoul(found[1].str()));
    }
    return a;
  }

  /// The secret the page's forms carry.
  std::string token() {
    const answer page = ask("GET", "/settings", "");
    xp::smatch found;
    static const auto field =
        xp::sregex::compile("name=\"token\" value=\"([0-9a-f]{64})\"");
    EXPECT_TRUE(xp::regex_search(page.body, found, field)) << page.body;
    return found[1].str();
  }

  answer post(const std::string& form, const std::string& headers = page_origin) {
    return ask("POST", "/settings", headers, form);
  }

  const settings& in_force() const { return proxy->current_settings()->compiled->values; }

  log_capture log;
  temp_dir dir;
  const std::string path = dir.file("config.xml");
  std::string user_agent = firefox;
  std::unique_ptr<server> proxy;
  std::unique_ptr<settings_reloader> reloader;
  std::thread thread;
  std::unique_ptr<test_client> client;
};

TEST_F(settings_page_test, each_switch_is_written_and_put_in_force) {
  using settings_page::filter_set;
  const std::string firefox_pattern = ".*Firefox/\\d+.*";
  const struct {
    std::string form;
    std::function<bool(const settings&)> done;
  } switches[] = {
      {"do=filter_browser",
       [&](const settings& s) {
         return s.user_agent_whitelist_for_filtering.back() == firefox_pattern;
       }},
      {"do=unfilter_browser",
       [&](const settings& s) {
         return s.user_agent_whitelist_for_filtering == standard_settings().user_agent_whitelist_for_filtering;
       }},
      {"do=filter_set&set=todays_widgets",
       [](const settings& s) {
         return settings_page::filter_set_of(s) == filter_set::todays_widgets;
       }},
      {"do=filter_set&set=standard",
       [](const settings& s) { return settings_page::filter_set_of(s) == filter_set::standard; }},
      {"do=https_filtering&value=on", [](const settings& s) { return s.https_filtering; }},
      {"do=https_filtering&value=off", [](const settings& s) { return !s.https_filtering; }},
      {"do=forward_accept_encoding&value=on",
       [](const settings& s) { return s.forward_accept_encoding; }},
      {"do=forward_accept_encoding&value=off",
       [](const settings& s) { return !s.forward_accept_encoding; }},
      {"do=use_fetching&value=off", [](const settings& s) { return !s.use_fetching; }},
      {"do=blacklist_add&entry=%5Ehttp%3A%2F%2Fads%5C.test%2F",
       [](const settings& s) { return s.url_blacklist.back() == "^http://ads\\.test/"; }},
      {"do=blacklist_remove&entry=blocked%5C.test",
       [](const settings& s) { return s.url_blacklist == std::vector<std::string>{"^http://ads\\.test/"}; }},
      {"do=exempt_add&entry=mybank%5C.example%3A443",
       [](const settings& s) {
         return s.https_filtering_exempt == std::vector<std::string>{"mybank\\.example:443"};
       }},
      {"do=exempt_remove&entry=mybank%5C.example%3A443",
       [](const settings& s) { return s.https_filtering_exempt.empty(); }},
  };
  const std::string secret = token();
  for (const auto& s : switches) {
    SCOPED_TRACE(s.form);
    const std::string before = read_file(path);
    const answer a = post(s.form + "&token=" + secret);
    ASSERT_EQ(a.status(), "HTTP/1.1 303 See Other") << a.body;
    EXPECT_NE(a.head.find("\r\nLocation: http://calmpage.invalid/settings\r\n"), std::string::npos);
    // In force at once, and the file loads back as exactly what is in force.
    EXPECT_TRUE(s.done(in_force()));
    EXPECT_TRUE(settings_text(load_settings(path)) == settings_text(in_force()))
        << "config.xml loads as other settings than those in force";
    EXPECT_TRUE(read_file(path + ".previous") == before) << "the file before is not kept";
  }
  // Turning HTTPS filtering on made the authority, as a start does.
  EXPECT_TRUE(std::filesystem::exists(dir.file("calmpage-ca.pem")));
  // The page shows the last change.
  EXPECT_NE(ask("GET", "/settings", "").body.find("Last reload: "), std::string::npos);
}

TEST_F(settings_page_test, a_pattern_that_does_not_compile_is_refused_with_nothing_written) {
  const std::string before = read_file(path);
  const std::string running = settings_text(in_force());
  const answer a = post("do=blacklist_add&entry=%28unclosed&token=" + token());
  EXPECT_EQ(a.status(), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(a.body.find("<b>Not changed:</b> url_blacklist #2: "), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("(unclosed"), std::string::npos);
  EXPECT_TRUE(read_file(path) == before) << "config.xml changed";
  EXPECT_FALSE(std::filesystem::exists(path + ".previous"));
  EXPECT_TRUE(settings_text(in_force()) == running) << "the settings in force changed";
}

TEST_F(settings_page_test, changes_from_anywhere_but_the_page_are_refused) {
  const std::string secret = token();
  const std::string form = "do=https_filtering&value=on&token=" + secret;
  const struct {
    const char* what;
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
    const char* status;
  } requests[] = {
      {"a form on another site", "POST", "/settings", "Origin: http://evil.example\r\n", form,
       "HTTP/1.1 403 Forbidden"},
      {"an opaque origin", "POST", "/settings", "Origin: null\r\n", form, "HTTP/1.1 403 Forbidden"},
      {"the page's name on another scheme", "POST", "/settings",
       "Origin: https://calmpage.invalid\r\n", form, "HTTP/1.1 403 Forbidden"},
      {"another site's Referer", "POST", "/settings",
       "Referer: http://calmpage.invalid.evil.example/settings\r\n", form,
       "HTTP/1.1 403 Forbidden"},
      {"neither Origin nor Referer", "POST", "/settings", "", form, "HTTP/1.1 403 Forbidden"},
      {"a wrong secret", "POST", "/settings", page_origin,
       "do=https_filtering&value=on&token=" + std::string(64, '0'), "HTTP/1.1 403 Forbidden"},
      {"no secret", "POST", "/settings", page_origin, "do=https_filtering&value=on",
       "HTTP/1.1 403 Forbidden"},
      {"a GET with the form in its query", "GET", "/settings?" + form, page_origin, "",
       "HTTP/1.1 200 OK"},
  };
  const std::string before = read_file(path);
  const std::string running = settings_text(in_force());
  for (const auto& r : requests) {
    SCOPED_TRACE(r.what);
    const answer a = ask(r.method, r.target, r.headers, r.body);
    EXPECT_EQ(a.status(), r.status) << a.body;
    EXPECT_TRUE(read_file(path) == before) << "config.xml changed";
    EXPECT_TRUE(settings_text(in_force()) == running) << "the settings in force changed";
  }
  // With the page's own Origin and secret the same form goes through.
  EXPECT_EQ(post(form).status(), "HTTP/1.1 303 See Other");
  EXPECT_TRUE(in_force().https_filtering);
}

// A target learned not to inspect is listed with a Forget button; only the page itself,
// with its secret, forgets it, and config.xml stays as it was.
TEST_F(settings_page_test, a_learned_target_is_forgotten_from_the_page_alone) {
  auto& learned = proxy->state.learned_exemptions;
  learned.learn("pinned.example:443", "the browser sent alert unknown CA", std::chrono::hours(24));
  const std::string before = read_file(path);
  const std::string secret = token();
  const answer page = ask("GET", "/settings", "");
  EXPECT_NE(page.body.find("<code>pinned.example:443</code>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("name=\"do\" value=\"forget_learned\""), std::string::npos);

  const std::string form = "do=forget_learned&entry=pinned.example%3A443&token=";
  EXPECT_EQ(post(form + std::string(64, '0')).status(), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(post(form + secret, "Origin: http://evil.example\r\n").status(),
            "HTTP/1.1 403 Forbidden");
  EXPECT_TRUE(learned.covers("pinned.example:443"));
  EXPECT_EQ(post(form + secret).status(), "HTTP/1.1 303 See Other");
  EXPECT_FALSE(learned.covers("pinned.example:443"));
  EXPECT_EQ(post(form + secret).status(), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(read_file(path), before);
}

TEST_F(settings_page_test, the_page_shows_every_setting_framed_by_nothing) {
  const answer a = ask("GET", "/settings", "");
  EXPECT_EQ(a.status(), "HTTP/1.1 200 OK");
  EXPECT_NE(a.head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos);
  EXPECT_NE(a.head.find("form-action 'self'; frame-ancestors 'none'\r\n"), std::string::npos);
  for (const char* name :
       {"use_fetching", "filters", "filters_append_on_match", "incoming_whitelist",
        "user_agent_whitelist_for_filtering", "url_blacklist", "https_filtering",
        "https_filtering_exempt", "upstream_trusted_cas", "forward_accept_encoding",
        "learned_exemption_hours", "upstream_proxy"}) {
    EXPECT_NE(a.body.find(std::string("<tr><th>") + name + "</th>"), std::string::npos) << name;
  }
  EXPECT_NE(a.body.find("You are using Firefox. Pages are <b>not filtered</b>"), std::string::npos);
  EXPECT_NE(a.body.find("id=\"filter-browser\">Filter pages for Firefox</button>"),
            std::string::npos);
  // A form over the bound is refused on its head alone, and the connection closed.
  ASSERT_TRUE(client->send(
      "POST http://calmpage.invalid/settings HTTP/1.1\r\nHost: calmpage.invalid\r\n" +
      std::string(page_origin) + "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " + std::to_string(settings_page::max_form_size + 1) + "\r\n\r\n"));
  const std::string refusal = client->read_head();
  EXPECT_EQ(refusal.substr(0, refusal.find("\r\n")), "HTTP/1.1 413 Content Too Large");
  EXPECT_TRUE(client->closed_within(std::chrono::milliseconds(5000)));
}

// The parent proxy is set from the page; its password is never shown, in the page, the
// status page or the log, and a form that leaves the password field empty keeps it.
TEST_F(settings_page_test, the_parent_proxy_is_set_and_its_password_never_shown) {
  const std::string secret = token();
  const std::string address = "address=http%3A%2F%2Fproxy.example%3A3128";
  const struct {
    std::string form;
    const char* status;
    const char* setting;  ///< in force afterwards
  } steps[] = {
      {address + "&user=ann&password=s3cr%40t", "HTTP/1.1 303 See Other",
       "http://ann:s3cr%40t@proxy.example:3128"},
      // Only the address changed: the password stays.
      {"address=http%3A%2F%2F%5B%3A%3A1%5D%3A8080&user=ann&password=", "HTTP/1.1 303 See Other",
       "http://ann:s3cr%40t@[::1]:8080"},
      {"address=proxy.example%3A3128&user=ann&password=", "HTTP/1.1 400 Bad Request",
       "http://ann:s3cr%40t@[::1]:8080"},
      {address + "&user=&password=", "HTTP/1.1 303 See Other", "http://proxy.example:3128"},
      {"address=&user=ann&password=x", "HTTP/1.1 303 See Other", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.form);
    const answer a = post("do=upstream_proxy&" + step.form + "&token=" + secret);
    EXPECT_EQ(a.status(), step.status) << a.body;
    EXPECT_EQ(in_force().upstream_proxy, step.setting);
    EXPECT_EQ(load_settings(path).upstream_proxy, step.setting);
    if (std::string(step.setting) == "http://ann:s3cr%40t@[::1]:8080") {
      const answer page = ask("GET", "/settings", "");
      EXPECT_NE(page.body.find("<code>http://ann:********@[::1]:8080</code>"), std::string::npos)
          << page.body;
      EXPECT_NE(page.body.find("value=\"http://[::1]:8080\""), std::string::npos);
      for (const answer& shown : {page, ask("GET", "/", ""), ask("GET", "/status.json", "")}) {
        EXPECT_EQ(shown.body.find("s3cr"), std::string::npos) << shown.body;
      }
    }
  }
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.find("s3cr"), std::string::npos) << message;
  }
}

}  // namespace
