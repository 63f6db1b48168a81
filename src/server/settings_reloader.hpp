#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "config/settings.hpp"

class server;

/// Puts config.xml in force again while the proxy runs: on SIGHUP, and when the file
/// changes on disk (written in place, or written elsewhere and renamed over it, as
/// editors save). A file that does not load, or holds a pattern that does not compile,
/// leaves the running settings in force and the file as it is, with one log line.
/// Turning `https_filtering` on prepares the authority as at a start.
///
/// The settings page's changes go through `change` from its construction on (the
/// server's `state.change_settings`). Lives on the server's event loop; make it before
/// the loop runs, destroy it once the loop has stopped, before the server.
class settings_reloader {
 public:
  /// `path` is config.xml; its folder is watched.
  settings_reloader(server& proxy, std::string path);
  ~settings_reloader();
  settings_reloader(const settings_reloader&) = delete;
  settings_reloader& operator=(const settings_reloader&) = delete;

  /// Starts waiting for SIGHUP and for changes of the file.
  void watch();

  /// Loads the file and puts it in force; `why` is logged and shown ("SIGHUP"). True
  /// when the settings were applied. Thread-safe.
  bool reload(const std::string& why);

  /// A change made by the proxy itself (its settings page): `values` are checked as a
  /// reload checks them, written to the file at once (see save_settings_atomically) and
  /// put in force. Nothing when done, or why not (the file is then unchanged).
  /// Thread-safe.
  std::optional<std::string> change(settings values, const std::string& why);

 private:
  void await_signal();
  void await_file_change();
  /// The bytes of the file, or why it cannot be read.
  static std::optional<std::string> read_file(const std::string& path, std::string& error);
  /// Under `lock_`: checks and publishes `values`; nothing when done, or why not.
  std::optional<std::string> put_in_force(settings values, const std::string& why);
  /// Under `lock_`: why `values` cannot be put in force, noted, or nothing.
  std::optional<std::string> refusal(const settings& values, const std::string& why);
  void note(bool applied, const std::string& why, const std::string& reason);

  server& proxy_;
  const std::string path_;
  const std::string folder_;
  const std::string file_name_;
  std::mutex lock_;
  /// The file's bytes last put in force, so a change event that changed nothing (the
  /// proxy's own write, an editor's save without edits) is passed over. Under `lock_`.
  std::string applied_text_;
  boost::asio::signal_set hangup_;
  boost::asio::posix::stream_descriptor changes_;
  /// Events come in bursts (write, close, rename): the reload waits for a quiet moment.
  boost::asio::steady_timer settle_;
  char events_[4096];
};
