/*
 * Keeps the proxy's settings in step with config.xml. A SIGHUP, or an inotify close-write or
 * rename in the file's folder that names the file, makes it read, load, compile and publish the
 * file. Edits from the settings page come through change, which saves the file first. Each path
 * runs under lock_ and ends in note, which logs the outcome and records it on the status page.
 * applied_text_ holds the bytes last put in force, so events from an unchanged file trigger
 * nothing.
 */
#include "server/settings_reloader.hpp"

#include <sys/inotify.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <boost/asio/strand.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/compiled_settings.hpp"
#include "config/config.hpp"
#include "config/settings_file.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "server/server.hpp"

namespace {

/// How long the folder must be quiet after a change of the file before it is read.
constexpr auto settle_time = std::chrono::milliseconds(200);

// A bare file name has an empty parent path, so the current folder stands in to give inotify a
// path to watch.
std::string folder_of(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

settings_reloader::settings_reloader(server& proxy, std::string path)
    : proxy_(proxy),
      path_(std::move(path)),
      folder_(folder_of(path_)),
      file_name_(std::filesystem::path(path_).filename().string()),
      hangup_(boost::asio::make_strand(proxy.context())),
      changes_(hangup_.get_executor()),
      settle_(hangup_.get_executor()) {
  // An unreadable file leaves applied_text_ empty, so the first change event reloads.
  std::string ignored;
  if (auto text = read_file(path_, ignored)) applied_text_ = std::move(*text);
  // Captures this, so the callback is valid only while the reloader lives.
  proxy_.state.change_settings = [this](settings values, const std::string& why) {
    return change(std::move(values), why);
  };
}

settings_reloader::~settings_reloader() {
  boost::system::error_code ignored;
  hangup_.cancel(ignored);
  changes_.close(ignored);
  settle_.cancel();
}

void settings_reloader::watch() {
  hangup_.add(SIGHUP);
  await_signal();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The folder is watched, not the file: an editor's rename over the file replaces its inode, and
  // a watch on the file itself would lose that.
  if (fd < 0 || ::inotify_add_watch(fd, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    quarn::log(quarn::warning,
               boost::format("Cannot watch %1% for changes (%2%); send SIGHUP to reload it.") %
                   path_ % std::strerror(errno));
    if (fd >= 0) ::close(fd);
    // SIGHUP still reloads, since its wait was started above.
    return;
  }
  changes_.assign(fd);
  await_file_change();
}

void settings_reloader::await_signal() {
  hangup_.async_wait([this](const boost::system::error_code& error, int) {
    if (error) return;
    reload("SIGHUP");
    await_signal();
  });
}

void settings_reloader::await_file_change() {
  changes_.async_read_some(
      boost::asio::buffer(events_), [this](const boost::system::error_code& error, std::size_t n) {
        if (error) return;
        bool ours = false;
        // Each record is a fixed inotify_event header followed by len bytes of NUL-padded name.
        // With a 16-byte header and len 16, at advances by 32. A partial header ends the loop.
        for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
          inotify_event event;
          std::memcpy(&event, events_ + at, sizeof event);
          const char* name = events_ + at + sizeof(inotify_event);
          // Events with len 0 concern the folder itself and are skipped. The name is compared up
          // to its first NUL.
          if (event.len > 0 && file_name_ == name) ours = true;
          at += sizeof(inotify_event) + event.len;
        }
        if (ours) {
          // Setting a new expiry cancels the pending wait, so a burst of events gives one reload
          // 200 ms after the last event.
          settle_.expires_after(settle_time);
          settle_.async_wait([this](const boost::system::error_code& cancelled) {
            if (cancelled) return;
            std::string error;
            const auto text = read_file(path_, error);
            {
              std::lock_guard<std::mutex> guard(lock_);
              // Nothing new: the proxy's own write, or a save without an edit.
              if (text && *text == applied_text_) return;
            }
            // The read above only filters. reload reads the file again under the lock.
            reload(file_name_ + " changed");
          });
        }
        // Re-armed on every batch; a read error ends the watching for good.
        await_file_change();
      });
}

std::optional<std::string> settings_reloader::read_file(const std::string& path,
                                                        std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + " for reading";
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  return text;
}

bool settings_reloader::reload(const std::string& why) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string error;
  const auto text = read_file(path_, error);
  if (!text) {
    note(false, why, error);
    return false;
  }
  settings values;
  try {
    std::istringstream in(*text);
    // Parses the very bytes that applied_text_ will store, so later comparisons match what is in
    // force.
    values = load_settings(in);
  } catch (const std::exception& e) {
    note(false, why, path_ + ": " + e.what());
    return false;
  }
  // put_in_force returns a reason only on refusal, so a value here means failure.
  if (put_in_force(std::move(values), why)) return false;
  applied_text_ = *text;
  return true;
}

std::optional<std::string> settings_reloader::change(settings values, const std::string& why) {
  std::lock_guard<std::mutex> guard(lock_);
  if (auto refused = refusal(values, why)) return refused;
  try {
    // The file is written before publishing. applied_text_ takes the saved bytes, so the inotify
    // event from this write is passed over.
    applied_text_ = save_settings_atomically(values, path_);
  } catch (const std::exception& e) {
    note(false, why, e.what());
    return std::string(e.what());
  }
  return put_in_force(std::move(values), why);
}

std::optional<std::string> settings_reloader::refusal(const settings& values,
                                                      const std::string& why) {
  const compiled_settings compiled(values);
  const settings_problem* bad = compiled.first_compile_error();
  if (bad == nullptr) return std::nullopt;
  const std::string reason = bad->where + ": " + bad->what;
  note(false, why, reason);
  return reason;
}

std::optional<std::string> settings_reloader::put_in_force(settings values,
                                                           const std::string& why) {
  // Compiled again because reload reaches here without refusal's check.
  auto compiled = compiled_settings::make(values);
  if (const settings_problem* bad = compiled->first_compile_error()) {
    const std::string reason = bad->where + ": " + bad->what;
    note(false, why, reason);
    return reason;
  }
  std::shared_ptr<const tls::https_filtering_tools> tools;
  std::string https_failure;
  if (values.https_filtering) {
    const auto running = proxy_.current_settings();
    // The existing tools are reused when filtering was already on with the same upstream trusted
    // CAs, so the authority is not prepared anew on each reload.
    if (running->https_filtering &&
        running->compiled->values.upstream_trusted_cas == values.upstream_trusted_cas) {
      tools = running->https_filtering;
    } else {
      // As at a start: made now, so the authority's files exist before a browser asks.
      tools = tls::prepare_https_filtering(values, folder_, &https_failure);
      // A failed preparation keeps the other settings in force: filtering is turned off, the
      // settings are recompiled, and the reason is added to the note.
      if (!tools) {
        values.https_filtering = false;
        compiled = compiled_settings::make(std::move(values));
      }
    }
  }
  proxy_.publish_settings({std::move(compiled), std::move(tools)});
  note(true, https_failure.empty() ? why : why + "; HTTPS filtering off: " + https_failure, "");
  return std::nullopt;
}

void settings_reloader::note(bool applied, const std::string& why, const std::string& reason) {
  if (applied) {
    quarn::log(quarn::info, boost::format("Settings reloaded (%1%).") % why);
  } else {
    quarn::log(quarn::error,
               boost::format("Settings not reloaded (%1%), the running ones stay in force: %2%") %
                   why % reason);
  }
  // The status page gets the outcome, with the reason joined to why on failure.
  proxy_.activity().note_reload(
      {std::chrono::system_clock::now(), applied, applied ? why : why + ": " + reason});
}
