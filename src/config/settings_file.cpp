/*
 * Saves settings so that a crash leaves either the old file or the whole new one. The settings are
 * serialised in memory, written to path.tmp and flushed, the current file is copied to
 * path.previous, the temporary is renamed over the path, and then the folder is flushed. A failed
 * copy or rename removes the temporary before throwing.
 */
#include "config/settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "config/config.hpp"

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  // Reads errno as it stands, so it must be called before anything else can overwrite it.
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

/// Writes all of `text` to a new `path` and flushes it to the disk.
void write_durably(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("create", path);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // An interrupted write is retried; a short write advances the offset, so writing 4096 of 10000
    // bytes leaves 5904 for the next call.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      fail("write", path);
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps a crash from leaving the new name pointing at data that never
  // reached the disk.
  if (::fsync(fd) != 0) {
    ::close(fd);
    fail("flush", path);
  }
  if (::close(fd) != 0) fail("close", path);
}

/// Flushes the folder's entries (the rename) to the disk; a failure here loses nothing
/// but durability, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string save_settings_atomically(const settings& values, const std::string& path) {
  std::ostringstream out;
  save_settings(values, out);
  const std::string text = out.str();
  const std::string temporary = path + ".tmp";
  write_durably(temporary, text);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::copy_file(path, path + ".previous",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::filesystem::remove(temporary, ec);
      throw std::runtime_error("cannot keep " + path + " as " + path + ".previous: " +
                               ec.message());
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // remove can set errno, so the rename's error is saved and then restored for fail.
    const int error = errno;
    std::filesystem::remove(temporary, ec);
    errno = error;
    fail("replace", path);
  }
  sync_folder(std::filesystem::path(path).parent_path());
  return text;
}
