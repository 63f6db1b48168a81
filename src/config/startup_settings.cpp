#include "config/startup_settings.hpp"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/config.hpp"
#include "config/standard_settings.hpp"

namespace {

// The first of path.bad, path.bad.1, path.bad.2 ... that does not exist yet.
std::filesystem::path free_backup_name(const std::filesystem::path& path) {
  std::filesystem::path candidate = path.string() + ".bad";
  for (unsigned n = 1; std::filesystem::exists(std::filesystem::symlink_status(candidate)); ++n) {
    candidate = path.string() + ".bad." + std::to_string(n);
  }
  return candidate;
}

// A file the user wrote must not be lost to the standard configuration:
// move it aside first. When that is impossible, give up instead of
// overwriting it.
void keep_unloadable_file(const std::string& path, const std::string& reason) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return;

  const std::filesystem::path backup = free_backup_name(path);
  std::filesystem::rename(path, backup, ec);
  if (ec) {
    throw std::runtime_error((boost::format("cannot keep %1% as %2%: %3%") % path %
                              backup.string() % ec.message())
                                 .str());
  }
  quarn::log(quarn::error, boost::format("Couldn't load %1% (%2%); kept it as %3%.") % path %
                               reason % backup.string());
}

}  // namespace

settings load_startup_settings(const std::string& path) {
  std::string reason;
  try {
    return load_settings(path);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unknown error";
  }

  keep_unloadable_file(path, reason);
  write_standard_config(path);
  return load_settings(path);
}
