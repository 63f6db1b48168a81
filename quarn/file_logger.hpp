#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "logger.hpp"

namespace quarn {

/// Appends lines to a size-limited log file, moving on to numbered files
/// (name.0, name.1, ...) once a file grows past the maximum.
/// Every file it writes is readable by its owner only (mode 0600), also one it finds.
class file_logger : public logger<file_logger> {
 public:
  file_logger(std::string file_name, std::string directory, std::uint32_t maximum_size);
  ~file_logger() override;

  void do_write(const record& rec, const std::string& message);

  /// The path to write to: the base path if usable, else the first usable numbered path.
  /// Stores the chosen file's size in `size`. A path that exists but is not a regular
  /// file (a directory, say) is never usable.
  static std::string choose_file(const std::string& directory, const std::string& file_name,
                                 std::uint32_t maximum_size, std::uint32_t& size);

 private:
  void open_next();

  bool auto_flush_ = true;
  std::ofstream stream_;
  std::string file_name_;
  std::string directory_;
  std::uint32_t maximum_size_;
  std::uint32_t bytes_written_ = 0;
  std::string path_;
};

}  // namespace quarn
