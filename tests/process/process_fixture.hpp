#pragma once
// Shared by the tests that run the built proxy as a process on port 8088.

#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include <boost/algorithm/string.hpp>
#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

constexpr unsigned short proxy_port = 8088;

/// Runs curl through the proxy; returns what it printed to standard output.
inline std::string curl(const std::string& arguments, int& exit_code) {
  const std::string command = "curl --silent --show-error --max-time 10 --noproxy '' "
                              "--proxy http://127.0.0.1:8088 " + arguments;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    exit_code = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

/// A fresh working folder for the proxy and a reader of the log it writes there.
class process_test : public ::testing::Test {
 protected:
  /// The messages of log.txt without their line headers; checks the CR LF line ends.
  std::vector<std::string> log_messages() const {
    std::vector<std::string> lines;
    const std::string text = read_file(folder_.file("log.txt"));
    boost::split(lines, text, boost::is_any_of("\n"));
    std::vector<std::string> messages;
    for (auto& line : lines) {
      if (line.empty()) continue;
      EXPECT_EQ(line.back(), '\r') << "every log line ends in CR LF";
      const auto start = line.find("}: ");
      if (start == std::string::npos) continue;
      messages.push_back(line.substr(start + 3, line.size() - start - 4));
    }
    return messages;
  }

  std::size_t logged(const std::string& message) const {
    const auto messages = log_messages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
  }

  /// Starts the proxy in the folder and waits until it accepts on 8088.
  std::unique_ptr<child_process> start_proxy() const {
    auto proxy = std::make_unique<child_process>(CALMPAGE_BINARY, std::vector<std::string>{},
                                                 folder_.path());
    EXPECT_TRUE(wait_until_listening(proxy_port, 10000)) << proxy->standard_error();
    return proxy;
  }

  temp_dir folder_;
};
