#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <quarn/quarn>

namespace fs = boost::filesystem;

namespace {

class file_logger_test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("quarn-%%%%-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void make_file(const std::string& name, std::size_t size) const {
    std::ofstream(path(name), std::ios::binary) << std::string(size, 'z');
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(file_logger_test, choose_file_skips_full_files_and_non_files) {
  std::uint32_t size = 99;
  EXPECT_EQ(quarn::file_logger::choose_file(dir_.string(), "log.txt", 100, size), path("log.txt"));
  EXPECT_EQ(size, 0u);

  make_file("log.txt", 100);  // exactly at the maximum: still usable
  EXPECT_EQ(quarn::file_logger::choose_file(dir_.string(), "log.txt", 100, size), path("log.txt"));
  EXPECT_EQ(size, 100u);

  make_file("log.txt", 101);
  make_file("log.txt.0", 150);
  fs::create_directory(path("log.txt.1"));  // not a regular file: skipped, never fatal
  EXPECT_EQ(quarn::file_logger::choose_file(dir_.string(), "log.txt", 100, size),
            path("log.txt.2"));
  EXPECT_EQ(size, 0u);

  // A maximum of 0 never reuses an existing file.
  EXPECT_EQ(quarn::file_logger::choose_file(dir_.string(), "log.txt", 0, size), path("log.txt.2"));
}

TEST_F(file_logger_test, moves_on_after_the_line_that_passes_the_maximum) {
  const std::string line = quarn::record(quarn::info).format_line("0123456789");  // 24 bytes
  ASSERT_EQ(line.size(), 24u);
  {
    quarn::file_logger sink("log.txt", dir_.string(), 48);
    sink.do_write(quarn::record(quarn::info), "0123456789");
    sink.do_write(quarn::record(quarn::info), "0123456789");  // count 48 == maximum: stays
    sink.do_write(quarn::record(quarn::info), "0123456789");  // 72 > 48: moves on after it
    sink.do_write(quarn::record(quarn::info), "next");
  }
  EXPECT_EQ(read("log.txt"), line + line + line);
  EXPECT_EQ(read("log.txt.0"), quarn::record(quarn::info).format_line("next"));
}

// The log names the sites a user visits: no other user of the machine may read it,
// whatever the umask, in the first file, a numbered one, or one left by an older run.
TEST_F(file_logger_test, every_log_file_is_readable_by_its_owner_only) {
  const auto mode_of = [this](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat(path(name).c_str(), &status), 0) << name;
    return status.st_mode & 07777;
  };
  make_file("log.txt.0", 10);
  ::chmod(path("log.txt.0").c_str(), 0644);
  const mode_t saved_umask = ::umask(0);
  {
    quarn::file_logger sink("log.txt", dir_.string(), 48);
    EXPECT_EQ(mode_of("log.txt"), 0600u);
    for (int i = 0; i < 3; ++i) sink.do_write(quarn::record(quarn::info), "0123456789");
    EXPECT_EQ(mode_of("log.txt.0"), 0600u);
    for (int i = 0; i < 3; ++i) sink.do_write(quarn::record(quarn::info), "0123456789");
    EXPECT_EQ(mode_of("log.txt.1"), 0600u);
  }
  ::umask(saved_umask);
}

TEST_F(file_logger_test, a_directory_in_the_way_is_skipped) {
  fs::create_directory(path("log.txt"));
  {
    quarn::file_logger sink("log.txt", dir_.string(), 1000);
    sink.do_write(quarn::record(quarn::info), "still logged");
  }
  EXPECT_EQ(read("log.txt.0"), quarn::record(quarn::info).format_line("still logged"));
}

TEST_F(file_logger_test, destroying_the_current_logger_restores_a_console_logger) {
  {
    quarn::thread_safe<quarn::file_logger> sink("log.txt", dir_.string(), 1000);
    quarn::set_logger(&sink, false);
    quarn::log(quarn::info, boost::format("value %1%") % 7);
    EXPECT_EQ(quarn::state().current.load(), &sink);
  }
  EXPECT_NE(quarn::state().current.load(), nullptr);
  EXPECT_FALSE(quarn::state().borrowed.load());
  EXPECT_EQ(read("log.txt"), quarn::record(quarn::info).format_line("value 7"));
}

TEST_F(file_logger_test, concurrent_writers_never_interleave_lines) {
  constexpr int threads = 4;
  constexpr int lines_each = 500;
  {
    quarn::thread_safe<quarn::file_logger> sink("log.txt", dir_.string(), 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
      writers.emplace_back([&sink, t] {
        const std::string message(200, static_cast<char>('a' + t));
        for (int i = 0; i < lines_each; ++i) sink.write(quarn::record(quarn::info), message);
      });
    for (auto& w : writers) w.join();
  }
  std::ifstream in(path("log.txt"), std::ios::binary);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    ++count;
    ASSERT_EQ(text.back(), '\r');
    const std::string body = text.substr(text.find(": ") + 2, 200);
    EXPECT_EQ(body, std::string(200, body[0]));
  }
  EXPECT_EQ(count, threads * lines_each);
}

}  // namespace
