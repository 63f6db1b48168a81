#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <quarn/quarn>

/// Installs itself as the process-wide logger for its lifetime and keeps the
/// messages logged meanwhile. Destruction puts a console logger back.
class log_capture : public quarn::logger_base {
 public:
  log_capture() { quarn::set_logger(this, false); }

  void write(const quarn::record& rec, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({rec.level, message});
  }
  void write_line(const quarn::record& rec, const std::string& message) override {
    write(rec, message);
  }

  /// How many messages equal `message` exactly.
  int count(const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const auto& l) { return l.message == message; }));
  }

  /// The messages logged at `lvl`.
  std::vector<std::string> at_level(quarn::level lvl) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const auto& l : lines_) {
      if (l.level == lvl) found.push_back(l.message);
    }
    return found;
  }

 private:
  struct line {
    quarn::level level;
    std::string message;
  };
  mutable std::mutex mutex_;
  std::vector<line> lines_;
};
