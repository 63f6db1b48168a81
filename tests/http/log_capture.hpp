#pragma once

#include <string>
#include <vector>

#include <quarn/quarn>

/// Makes itself the process logger for its lifetime and keeps every message.
class log_capture {
 public:
  log_capture() { quarn::set_logger(&sink_, false); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;
  // The sink's destructor puts a console logger back.

  struct line {
    quarn::level level;
    std::string message;
  };

  const std::vector<line>& lines() const { return sink_.lines; }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const line& l : sink_.lines) out.push_back(l.message);
    return out;
  }

 private:
  struct sink : quarn::logger<sink> {
    std::vector<line> lines;
    void do_write(const quarn::record& rec, const std::string& message) {
      lines.push_back({rec.level, message});
    }
  };
  sink sink_;
};
