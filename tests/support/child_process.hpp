#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

/// A program started in a working folder, with its standard output and error sent to
/// files there. The destructor kills and reaps it if it is still running.
class child_process {
 public:
  /// Standard input comes from the file `standard_input`.
  child_process(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& working_directory,
                const std::string& standard_input = "/dev/null");
  ~child_process();

  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  /// Sends `signal` to the process.
  void signal(int signal_number);
  /// Waits up to `limit_ms` for the process to end; returns its exit code, or -1 when it
  /// did not end in time (or ended through a signal).
  int wait(int limit_ms);
  bool running();

  std::string standard_error() const;
  std::string standard_output() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string directory_;
};

/// Polls until a TCP connect to 127.0.0.1:`port` succeeds, at most `limit_ms`.
bool wait_until_listening(unsigned short port, int limit_ms);
