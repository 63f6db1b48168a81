#pragma once

#include <string>

#include <quarn/quarn>

/// The workbench's log: warnings and errors of the code it shares with the proxy
/// (an invalid pattern, say) go to standard error, prefixed with the program's name;
/// the proxy's routine lines ("Compiling filter regex.") are dropped. Standard output
/// is the page's alone, and no log file is written.
struct stderr_logger : quarn::logger<stderr_logger> {
  void do_write(const quarn::record& rec, const std::string& message);
};
