#pragma once

#include <fstream>
#include <memory>

#include "cache/entry.hpp"

namespace cache {

/// Reads a stored response from its entry's file, starting at the entry's offset.
///
/// Always made with new and held by a shared pointer: the lookup creates it and the
/// session's send loop keeps it alive. While it exists it counts as a reader of its
/// entry. A file that cannot be opened, is not a regular file, or cannot be positioned
/// leaves the stream failed; the constructor never throws for that.
struct filestream : public std::ifstream {
  explicit filestream(const cache::entry& source);
  ~filestream() override;

  filestream(const filestream&) = delete;
  filestream& operator=(const filestream&) = delete;

  /// The entry this stream was opened for. Only valid while the store still holds that
  /// entry; the stream itself never touches it after construction.
  const cache::entry* entry;

 private:
  /// The entry's reader count, kept so the release does not depend on the entry.
  std::shared_ptr<reader_count> readers_;
};

}  // namespace cache
