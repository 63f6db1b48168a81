// Runs the built proxy as a process on port 8088 (these tests hold a CTest resource lock).
#include <signal.h>

#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>
#include <boost/asio.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace fs = boost::filesystem;

namespace {

constexpr unsigned short proxy_port = 8088;

class process_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("calmpage-%%%%-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> log_messages() const {
    std::vector<std::string> lines;
    const std::string text = read_file((dir_ / "log.txt").string());
    boost::split(lines, text, boost::is_any_of("\n"));
    std::vector<std::string> messages;
    for (auto& line : lines) {
      if (line.empty()) continue;
      EXPECT_EQ(line.back(), '\r') << "every log line ends in CR LF";
      const auto start = line.find("}: ");
      messages.push_back(line.substr(start + 3, line.size() - start - 4));
    }
    return messages;
  }

  fs::path dir_;
};

TEST_F(process_test, starts_with_banner_serves_8088_and_stops_on_sigterm) {
  child_process proxy(CALMPAGE_BINARY, {}, dir_.string());
  ASSERT_TRUE(wait_until_listening(proxy_port, 10000)) << proxy.standard_error();
  proxy.signal(SIGTERM);
  EXPECT_EQ(proxy.wait(10000), 0);

  const auto messages = log_messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], std::string(47, '#'));
  EXPECT_EQ(messages[1], "calmpage 0.04 zavaruvi.");
  EXPECT_EQ(messages[2], "boost::asio is using epoll.");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "create standard config file."),
            messages.end());
  EXPECT_TRUE(fs::exists(dir_ / "config.xml"));
  EXPECT_GE(std::count(messages.begin(), messages.end(), "server::run() is done."), 2);
  EXPECT_EQ(proxy.standard_output(), "");
  EXPECT_EQ(proxy.standard_error(), "");

  // The second start reads the file it wrote and does not write it again.
  child_process again(CALMPAGE_BINARY, {}, dir_.string());
  ASSERT_TRUE(wait_until_listening(proxy_port, 10000));
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(10000), 0);
  const auto second = log_messages();
  EXPECT_EQ(std::count(second.begin(), second.end(), "create standard config file."), 1);
}

TEST_F(process_test, a_taken_port_ends_with_main_error_and_exit_zero) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(
      io, {boost::asio::ip::address_v4::any(), proxy_port}, /*reuse_address=*/false);
  child_process proxy(CALMPAGE_BINARY, {}, dir_.string());
  EXPECT_EQ(proxy.wait(10000), 0);
  EXPECT_EQ(proxy.standard_error(),
            "Main Error: bind: " +
                boost::system::error_code(boost::asio::error::address_in_use).message() + "\n");
  EXPECT_EQ(proxy.standard_output(), "");
}

}  // namespace
