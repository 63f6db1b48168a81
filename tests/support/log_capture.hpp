#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <quarn/quarn>

/// Installs itself as the process-wide logger for its lifetime and keeps every message
/// (without the line header), so tests can assert on exact log texts.
class log_capture : public quarn::logger<log_capture> {
 public:
  log_capture() { quarn::set_logger(this, false); }
  ~log_capture() override = default;  // the base restores a console logger

  void do_write(const quarn::record& rec, const std::string& message) {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.push_back({rec.level, message});
  }

  struct entry {
    quarn::level level;
    std::string message;
  };

  std::vector<entry> entries() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.message);
    return out;
  }

  bool contains(const std::string& message) const {
    const auto all = messages();
    return std::find(all.begin(), all.end(), message) != all.end();
  }

  /// Waits (bounded) until `message` has been logged.
  bool wait_for(const std::string& message,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (contains(message)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return contains(message);
  }

  /// How many messages equal `message` exactly.
  int count(const std::string& message) const {
    const auto all = messages();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
  }

  /// The messages logged at `lvl`.
  std::vector<std::string> at_level(quarn::level lvl) const {
    std::vector<std::string> found;
    for (const auto& e : entries()) {
      if (e.level == lvl) found.push_back(e.message);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<entry> lines_;
};
