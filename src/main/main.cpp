// The process entry: log file, banner, listener, settings, worker threads.
#include <csignal>
#include <iostream>

#include <boost/asio/signal_set.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>
#include <quarn/quarn>

#include "config/startup_settings.hpp"
#include "main/worker_count.hpp"
#include "server/io_mechanism.hpp"
#include "server/server.hpp"

namespace {
constexpr std::uint32_t log_file_maximum = 5242880;
}

int main() {
  quarn::thread_safe<quarn::file_logger> logger("log.txt", ".", log_file_maximum);
  quarn::set_logger(&logger, false);
  try {
    quarn::log(quarn::info, "###############################################");
    quarn::log(quarn::info, "calmpage 0.04 zavaruvi.");
    quarn::log(quarn::info, boost::format("boost::asio is using %1%.") % io_mechanism_name());

    const unsigned threads = worker_count(boost::thread::hardware_concurrency());
    server proxy;
    // A service manager stops us with SIGTERM; Ctrl-C sends SIGINT. Both end the loop,
    // after which the workers are joined and the log closed. Installed before the
    // settings load, since the port already accepts connections from here on.
    boost::asio::signal_set signals(proxy.context(), SIGINT, SIGTERM);
    signals.async_wait([&proxy](const boost::system::error_code& error, int) {
      if (!error) proxy.stop();
    });
    proxy.settings = load_startup_settings("config.xml");
    proxy.run(threads);
  } catch (const std::exception& e) {
    std::cerr << "Main Error: " << e.what() << std::endl;
  }
  return 0;
}
