// A real parent proxy, tinyproxy with Basic credentials, between the built proxy on
// port 8088 and a loopback origin: curl's plain request and its CONNECT tunnel both
// pass through it, and the password reaches neither calmpage's log nor curl.
#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "config/config.hpp"
#include "config/standard_settings.hpp"
#include "process/process_fixture.hpp"
#include "support/scripted_origin.hpp"
#include "support/test_client.hpp"

namespace {

constexpr char tinyproxy_binary[] = "/usr/bin/tinyproxy";

/// A loopback port nothing listens on right now.
unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

const std::string page_reply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n\r\nvia the parent";

TEST_F(process_test, tinyproxy_as_parent_carries_plain_requests_and_tunnels) {
  if (!std::filesystem::exists(tinyproxy_binary)) GTEST_SKIP() << "tinyproxy is not installed";
  scripted_origin origin({
      {origin::read_head(), origin::send(page_reply)},
      {origin::read_head(), origin::send(page_reply)},
  });
  const unsigned short parent_port = free_port();
  const std::string password = "pa55-w0rd";
  std::ofstream(folder_.file("tinyproxy.conf"))
      << "Port " << parent_port << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\n"
      << "LogFile \"" << folder_.file("tinyproxy.log") << "\"\nMaxClients 20\n"
      << "Allow 127.0.0.1\nBasicAuth ann " << password << "\nDisableViaHeader Yes\n";
  child_process parent(tinyproxy_binary, {"-d", "-c", folder_.file("tinyproxy.conf")},
                       folder_.path());
  ASSERT_TRUE(wait_until_listening(parent_port, 10000)) << parent.standard_error();

  settings values = standard_settings();
  values.upstream_proxy = "http://ann:" + password + "@127.0.0.1:" + std::to_string(parent_port);
  save_settings(values, folder_.file("config.xml"));
  auto proxy = start_proxy();

  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page";
  int code = -1;
  EXPECT_EQ(curl("'" + url + "'", code), "via the parent");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(curl("--proxytunnel '" + url + "'", code), "via the parent");
  EXPECT_EQ(code, 0);
  // Both reached the origin, in origin form, by way of the parent.
  const auto heads = origin.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET /page HTTP/1.1\r\n", 0), 0u) << heads[0];
  const std::string parent_log = read_file(folder_.file("tinyproxy.log"));
  EXPECT_NE(parent_log.find("CONNECT"), std::string::npos) << parent_log;

  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
  for (const auto& message : log_messages()) {
    EXPECT_EQ(message.find(password), std::string::npos) << message;
  }
}

TEST_F(process_test, tinyproxy_refusing_the_credentials_gives_the_parent_proxy_page) {
  if (!std::filesystem::exists(tinyproxy_binary)) GTEST_SKIP() << "tinyproxy is not installed";
  const unsigned short parent_port = free_port();
  std::ofstream(folder_.file("tinyproxy.conf"))
      << "Port " << parent_port << "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\n"
      << "LogFile \"" << folder_.file("tinyproxy.log") << "\"\nAllow 127.0.0.1\n"
      << "BasicAuth ann right-one\n";
  child_process parent(tinyproxy_binary, {"-d", "-c", folder_.file("tinyproxy.conf")},
                       folder_.path());
  ASSERT_TRUE(wait_until_listening(parent_port, 10000)) << parent.standard_error();
  settings values = standard_settings();
  values.upstream_proxy = "http://ann:wrong-one@127.0.0.1:" + std::to_string(parent_port);
  save_settings(values, folder_.file("config.xml"));
  auto proxy = start_proxy();

  // tinyproxy turns wrong credentials away with 401 (407 when there are none); to a
  // CONNECT, any answer but 2xx is the parent's refusal.
  test_client browser(proxy_port);
  ASSERT_TRUE(browser.send("CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n"));
  const std::string page = browser.read_until_eof();
  EXPECT_EQ(page.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << page;
  EXPECT_NE(page.find("the parent proxy 127.0.0.1:" + std::to_string(parent_port) +
                      " answered 401 Unauthorized"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("wrong-one"), std::string::npos) << page;
  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
  for (const auto& message : log_messages()) {
    EXPECT_EQ(message.find("wrong-one"), std::string::npos) << message;
  }
}

}  // namespace
