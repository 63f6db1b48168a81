// curl, a real client, through the built proxy on port 8088 to a loopback origin.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include "process/process_fixture.hpp"
#include "support/scripted_origin.hpp"

namespace {

const std::string page_reply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nhello, curl\n";

TEST_F(process_test, curl_fetches_a_page_and_tunnels_through_connect) {
  scripted_origin origin({
      {origin::read_head(), origin::send(page_reply)},
      {origin::read_head(), origin::send(page_reply)},
  });
  auto proxy = start_proxy();
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/hello?x=1";

  int code = -1;
  EXPECT_EQ(curl("'" + url + "'", code), "hello, curl\n");
  EXPECT_EQ(code, 0);
  // --proxytunnel makes curl ask for a CONNECT tunnel and speak HTTP inside it.
  EXPECT_EQ(curl("--proxytunnel '" + url + "'", code), "hello, curl\n");
  EXPECT_EQ(code, 0);

  const auto heads = origin.request_heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET /hello?x=1 HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[0].find("Proxy-"), std::string::npos) << heads[0];
  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);
}

}  // namespace
