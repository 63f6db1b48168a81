#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <quarn/quarn>

namespace {

std::string header_for(int level_value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "[%02i]{%s}: ", quarn::state().instance,
                quarn::level_name(level_value));
  return buffer;
}

TEST(quarn_record, every_level_prints_its_name_and_out_of_range_prints_fatal) {
  const struct { int value; const char* name; } cases[] = {
      {0, "trace"}, {1, "debug"}, {2, "info"}, {3, "warning"},
      {4, "error"}, {5, "fatal"}, {9, "fatal"}, {-1, "fatal"}};
  for (const auto& c : cases) {
    const quarn::record rec(static_cast<quarn::level>(c.value));
    EXPECT_EQ(rec.format_line("m"), header_for(c.value) + "m\r\n") << c.value;
    EXPECT_NE(rec.format_line("m").find(std::string("{") + c.name + "}"), std::string::npos);
  }
}

TEST(quarn_record, line_shape_with_all_switches_off) {
  const std::string line = quarn::record(quarn::info).format_line("hello");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d\]\{info\}: hello\r\n)"))) << line;
  // An empty message is the header followed directly by CR LF.
  EXPECT_EQ(quarn::record(quarn::error).format_line(""), header_for(4) + "\r\n");
}

TEST(quarn_record, instance_number_is_stable_and_two_digits) {
  const int instance = quarn::state().instance;
  EXPECT_GE(instance, 0);
  EXPECT_LE(instance, 98);
  const std::string a = quarn::record(quarn::info).format_line("a");
  const std::string b = quarn::record(quarn::info).format_line("b");
  EXPECT_EQ(a.substr(0, 4), b.substr(0, 4));
  EXPECT_EQ(a[0], '[');
  EXPECT_EQ(a[3], ']');
}

TEST(quarn_record, large_and_multiline_messages_are_written_whole) {
  const std::string big(100 * 1024, 'x');
  EXPECT_EQ(quarn::record(quarn::info).format_line(big), header_for(2) + big + "\r\n");
  const std::string text("two\nlines\0with nul", 18);
  EXPECT_EQ(quarn::record(quarn::info).format_line(text), header_for(2) + text + "\r\n");
}

TEST(quarn_record, headers_are_bounded_to_512_bytes) {
  quarn::log_state& s = quarn::state();
  s.location_switch = true;
  const quarn::location where(std::string(300, 'f').c_str(), 12);
  EXPECT_EQ(where.file.size(), 256u);
  quarn::record rec(quarn::info, where);
  s.location_switch = false;
  const std::string line = rec.format_line("msg");
  EXPECT_LE(line.size(), 512u + 3u + 2u);
  EXPECT_EQ(line.substr(line.size() - 5), "msg\r\n");
}

TEST(quarn_location, keeps_text_after_last_backslash_only) {
  const struct { const char* path; const char* file; } cases[] = {
      {"C:\\src\\quarn\\quarn", "quarn"},
      {"no/backslash/here.cpp", "no/backslash/here.cpp"},
      {"ends\\with\\", "ends\\with\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(quarn::location(c.path, 1).file, c.file) << c.path;
}

}  // namespace
