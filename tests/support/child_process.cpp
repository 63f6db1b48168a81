/*
 * Starts a program in a forked child with its working folder, output files and input file set up
 * before execv, then lets the parent poll, signal and reap it. running() is the only place that
 * calls waitpid without blocking. It stores the end status and sets reaped_, which signal() and
 * the destructor check before touching the pid. wait() and wait_until_listening both poll until a
 * deadline.
 */
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <stdexcept>
#include <thread>

child_process::child_process(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& working_directory,
                             const std::string& standard_input)
    : directory_(working_directory) {
  const std::string out = directory_ + "/stdout.txt";
  const std::string err = directory_ + "/stderr.txt";
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Exit code 126 marks a setup failure in the child and 127 a failed execv, so wait() reports
    // both as ordinary exit codes.
    if (::chdir(directory_.c_str()) != 0) ::_exit(126);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0) ::_exit(126);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Opened after chdir, so a relative standard_input path resolves inside the working folder.
    const int in_fd = ::open(standard_input.c_str(), O_RDONLY);
    if (in_fd < 0) ::_exit(126);
    ::dup2(in_fd, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

child_process::~child_process() {
  // Kills with SIGKILL, then waits blocking, so an unfinished child leaves no zombie behind.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

void child_process::signal(int signal_number) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal_number);
}

bool child_process::running() {
  if (reaped_) return false;
  // waitpid with WNOHANG returns 0 while the child runs; only a return equal to pid_ means status_
  // now holds its end status.
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

int child_process::wait(int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (running()) {
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal, such as one sent through signal(), is not WIFEXITED and gives -1,
  // the same as a timeout.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string child_process::standard_error() const { return read_file(directory_ + "/stderr.txt"); }
std::string child_process::standard_output() const { return read_file(directory_ + "/stdout.txt"); }

bool wait_until_listening(unsigned short port, int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  do {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each attempt uses a fresh socket and polls every 20 ms; being a do-while, it tries once even
    // when limit_ms is 0.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}
