#include "cache/filestream.hpp"

#include <filesystem>
#include <system_error>

namespace cache {

namespace {

bool is_readable_file(const std::string& path) {
  std::error_code ignored;
  // A directory opens fine but every read fails; refuse it here so the session goes
  // upstream instead of sending nothing.
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

filestream::filestream(const cache::entry& source) : entry(&source), readers_(source.readers) {
  if (readers_) ++*readers_;
  if (!is_readable_file(source.file)) {
    setstate(std::ios::failbit);
    return;
  }
  open(source.file, std::ios::in | std::ios::binary);
  if (!is_open()) return;  // failbit is already set
  seekg(static_cast<std::streamoff>(source.offset), std::ios::beg);
}

filestream::~filestream() {
  if (readers_) --*readers_;
  close();
}

}  // namespace cache
