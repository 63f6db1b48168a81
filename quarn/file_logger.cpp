#include "file_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

namespace quarn {

namespace fs = boost::filesystem;

namespace {
// Usable: nothing there, or a regular file no larger than a non-zero maximum.
bool usable(const fs::path& p, std::uint32_t maximum, std::uint32_t& size) {
  boost::system::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (st.type() == fs::file_not_found) {
    size = 0;
    return true;
  }
  if (ec || st.type() != fs::regular_file || maximum == 0) return false;
  const boost::uintmax_t bytes = fs::file_size(p, ec);
  if (ec || bytes > maximum) return false;
  size = static_cast<std::uint32_t>(bytes);
  return true;
}

constexpr unsigned max_numbered_files = 1000000;

// Log lines name the sites a user visits: the file is made, or left by an older run
// made, readable by its owner only, before the stream opens it.
void open_private(std::ofstream& stream, const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);  // on failure the stream still writes: a log is better than none
    ::close(fd);
  }
  stream.open(path, std::ios::out | std::ios::app | std::ios::binary);
}
}  // namespace

std::string file_logger::choose_file(const std::string& directory, const std::string& file_name,
                                     std::uint32_t maximum_size, std::uint32_t& size) {
  const std::string base = (fs::path(directory) / file_name).string();
  if (usable(base, maximum_size, size)) return base;
  for (unsigned counter = 0; counter < max_numbered_files; ++counter) {
    const std::string candidate = base + "." + std::to_string(counter);
    if (usable(candidate, maximum_size, size)) return candidate;
  }
  size = 0;
  return base + "." + std::to_string(max_numbered_files);  // fails to open: lines are dropped
}

file_logger::file_logger(std::string file_name, std::string directory, std::uint32_t maximum_size)
    : file_name_(std::move(file_name)), directory_(std::move(directory)),
      maximum_size_(maximum_size) {
  path_ = choose_file(directory_, file_name_, maximum_size_, bytes_written_);
  open_private(stream_, path_);
}

file_logger::~file_logger() { stream_.close(); }

void file_logger::open_next() {
  stream_.close();
  stream_.clear();
  path_ = choose_file(directory_, file_name_, maximum_size_, bytes_written_);
  open_private(stream_, path_);
}

void file_logger::do_write(const record& rec, const std::string& message) {
  const std::string line = rec.format_line(message);
  stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
  bytes_written_ += static_cast<std::uint32_t>(line.size());
  if (auto_flush_) stream_.flush();
  if (stream_.is_open() && !stream_) stream_.clear();  // a failed write must not stop the sink
  if (maximum_size_ != 0 && bytes_written_ > maximum_size_) open_next();
}

}  // namespace quarn
