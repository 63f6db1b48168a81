#pragma once
// Request heads and stored-response files for the cache tests.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "http/request_headers_map.hpp"

namespace cache_test {

/// Parses a CR LF head; the test fails when it does not parse.
inline request_headers_map head(const std::string& text) {
  request_headers_map parsed;
  EXPECT_TRUE(parsed.parse(text, "\r\n")) << text;
  return parsed;
}

/// A directory of its own under the system temp directory, removed at the end.
class scratch_dir {
 public:
  scratch_dir() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("calmpage-cache-" + std::to_string(stamp) + "-" + std::to_string(++serial()));
    std::filesystem::create_directories(path_);
  }
  ~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  /// Writes `bytes` to a file named `name` here and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    return file.string();
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  static int& serial() {
    static int count = 0;
    return count;
  }
  std::filesystem::path path_;
};

}  // namespace cache_test
