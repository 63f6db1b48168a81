// Origins over IPv6 and hosts with addresses of both families: IPv6 literals in every
// request form, names looked up for both families, and a dead IPv6 route that costs
// the attempt delay, not the kernel's minutes.
#include <list>
#include <map>

#include <boost/asio/io_context.hpp>

#include "session_fixture.hpp"
#include "support/table_resolver.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

tcp::endpoint at(const char* address, unsigned short port) {
  return {asio::ip::make_address(address), port};
}

class session_ipv6_test : public session_test {
 protected:
  void start_proxy_with(std::map<std::string, host_resolver::endpoints> names) {
    proxy = std::make_unique<proxy_under_test>(settings(), 2, std::nullopt, std::nullopt, nullptr,
                                               nullptr, std::make_unique<table_resolver>(names));
  }

  /// A listener on `address` that accepts nothing and whose queue is already full: the
  /// kernel drops every further SYN, as on a route that goes nowhere.
  tcp::endpoint black_hole(const char* address) {
    holes_.emplace_back(io_, tcp::endpoint(asio::ip::make_address(address), 0));
    holes_.back().listen(0);
    fillers_.emplace_back(io_);
    fillers_.back().connect(holes_.back().local_endpoint());
    return holes_.back().local_endpoint();
  }

 private:
  asio::io_context io_;
  std::list<tcp::acceptor> holes_;
  std::list<tcp::socket> fillers_;
};

TEST_F(session_ipv6_test, ipv6_only_origin_is_reached_by_literal_and_by_name) {
  // A connection for each form: the name is another host than the literal.
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("literal")),
                           origin::read_until_eof()},
                          {origin::read_head(), origin::send(ok_response("name"))},
                          {origin::read_bytes(4), origin::send("pong")}},
                         "::1");
  const std::string port = std::to_string(origin.port());
  start_proxy_with({{"v6only.test", {at("::1", origin.port())}}});

  auto client = browser();
  client->send("GET http://[::1]:" + port + "/a HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n");
  EXPECT_EQ(client->read_exactly(ok_response("literal").size()), ok_response("literal"));
  client->send("GET http://v6only.test:" + port + "/b HTTP/1.1\r\nHost: v6only.test\r\n\r\n");
  EXPECT_EQ(client->read_exactly(ok_response("name").size()), ok_response("name"));
  ASSERT_EQ(origin.request_heads().size(), 2u);
  EXPECT_EQ(origin.request_heads()[0].rfind("GET /a HTTP/1.1\r\n", 0), 0u) << origin.request_heads()[0];

  auto tunnel = browser();
  tunnel->send("CONNECT [::1]:" + port + " HTTP/1.1\r\nHost: [::1]:" + port + "\r\n\r\n");
  const std::string established = tunnel->read_head();
  EXPECT_EQ(established.rfind("HTTP/1.1 200 Connection established\r\n", 0), 0u) << established;
  tunnel->send("ping");
  EXPECT_EQ(tunnel->read_exactly(4), "pong");
}

TEST_F(session_ipv6_test, dead_ipv6_route_hands_over_to_ipv4) {
  scripted_origin origin({{origin::read_head(), origin::send(ok_response("over ipv4"))}});
  // The resolver's order puts IPv4 first; IPv6 is still tried first.
  start_proxy_with({{"dual.test", {at("127.0.0.1", origin.port()), black_hole("::1")}}});
  auto client = browser();
  client->send("GET http://dual.test:" + std::to_string(origin.port()) +
               "/ HTTP/1.1\r\nHost: dual.test\r\n\r\n");
  EXPECT_EQ(client->read_exactly(ok_response("over ipv4").size()), ok_response("over ipv4"));
}

TEST_F(session_ipv6_test, unknown_name_is_a_resolve_error) {
  start_proxy_with({});
  auto client = browser();
  client->send("GET http://nowhere.test/ HTTP/1.1\r\nHost: nowhere.test\r\n\r\n");
  EXPECT_EQ(client->read_until_eof(), "");
  EXPECT_TRUE(logged(R"(\[\d+\]ERROR on void connection::handle_resolve: .+)"));
}

}  // namespace
