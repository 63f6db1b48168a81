#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/settings.hpp"
#include "filters/regex_replace_filter.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

/// What one run of calmpage-filter gave.
struct workbench_result {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs calmpage-filter in a fresh working folder (`work`); pages and settings files
/// the test writes go beside it (`file`), so the folder shows whatever the program wrote.
class workbench_test : public ::testing::Test {
 protected:
  temp_dir dir;
  const std::string work = dir.file("work");

  void SetUp() override { std::filesystem::create_directory(work); }

  /// A file beside the working folder holding `content`; its path.
  std::string file(const std::string& name, const std::string& content) const {
    write_file(dir.file(name), content);
    return dir.file(name);
  }

  /// `values` saved as a settings file beside the working folder; its path.
  std::string config_file(const settings& values, const std::string& name = "config.xml") const {
    save_settings(values, dir.file(name));
    return dir.file(name);
  }

  workbench_result run(const std::vector<std::string>& arguments,
                       const std::string& standard_input = "") const {
    write_file(dir.file("stdin.txt"), standard_input);
    child_process program(CALMPAGE_FILTER_BINARY, arguments, work, dir.file("stdin.txt"));
    workbench_result result;
    result.status = program.wait(60000);
    result.out = program.standard_output();
    result.err = program.standard_error();
    return result;
  }

  /// The files in the working folder besides the captured output.
  std::set<std::string> written_files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout.txt" && name != "stderr.txt") names.insert(name);
    }
    return names;
  }
};

/// A regex filter turning `expression`'s matches into `format`.
inline std::shared_ptr<filter> regex_filter(const std::string& expression,
                                            const std::string& format) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  return f;
}
