// Runs the built proxy as a process on port 8088 (these tests hold a CTest resource lock).
#include <signal.h>

#include <boost/asio.hpp>
#include <boost/filesystem.hpp>

#include "process/process_fixture.hpp"

namespace {

TEST_F(process_test, starts_with_banner_serves_8088_and_stops_on_sigterm) {
  auto proxy = start_proxy();
  proxy->signal(SIGTERM);
  EXPECT_EQ(proxy->wait(10000), 0);

  const auto messages = log_messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], std::string(47, '#'));
  EXPECT_EQ(messages[1], "calmpage 0.04 zavaruvi.");
  EXPECT_EQ(messages[2], "boost::asio is using epoll.");
  EXPECT_EQ(logged("create standard config file."), 1u);
  EXPECT_TRUE(boost::filesystem::exists(folder_.file("config.xml")));
  EXPECT_GE(logged("server::run() is done."), 2u);
  EXPECT_EQ(proxy->standard_output(), "");
  EXPECT_EQ(proxy->standard_error(), "");

  // The second start reads the file it wrote and does not write it again.
  auto again = start_proxy();
  again->signal(SIGINT);
  EXPECT_EQ(again->wait(10000), 0);
  EXPECT_EQ(logged("create standard config file."), 1u);
}

TEST_F(process_test, a_taken_port_ends_with_main_error_and_exit_status_one) {
  boost::asio::io_context io;
  // Held listening, the port cannot be bound again, SO_REUSEADDR or not.
  boost::asio::ip::tcp::acceptor holder(
      io, {boost::asio::ip::address_v4::any(), proxy_port}, /*reuse_address=*/true);
  child_process proxy(CALMPAGE_BINARY, {}, folder_.path());
  EXPECT_EQ(proxy.wait(10000), 1);
  EXPECT_EQ(proxy.standard_error(),
            "Main Error: bind: " +
                boost::system::error_code(boost::asio::error::address_in_use).message() + "\n");
  EXPECT_EQ(proxy.standard_output(), "");
}

}  // namespace
