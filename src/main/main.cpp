// The process entry: log file, banner, listener, settings, worker threads.
#include <csignal>
#include <iostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/signal_set.hpp>
#include <boost/format.hpp>
#include <boost/thread/thread.hpp>
#include <quarn/quarn>

#include "config/startup_settings.hpp"
#include "connection/tls/https_filtering_setup.hpp"
#include "main/worker_count.hpp"
#include "server/descriptor_limit.hpp"
#include "server/io_mechanism.hpp"
#include "server/server.hpp"
#include "server/settings_reloader.hpp"

namespace {
constexpr std::uint32_t log_file_maximum = 5242880;

/// Pages are collected and filtered in blocks of a mebibyte or more, on the event-loop
/// and the filter threads, so in several malloc arenas. glibc raises its mmap threshold
/// past the size of the first such block freed, after which those blocks come from the
/// arenas and stay resident once freed (measured: 7 MiB after the first filtered pages,
/// 17 to 19 MiB after a few rounds). A fixed threshold keeps large blocks mapped on
/// their own and returned when freed; sessions still reuse their page memory between
/// pages, so the cost is one mapping per page memory, not per page.
void return_large_blocks_to_the_system() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}
}  // namespace

int main() {
  return_large_blocks_to_the_system();
  quarn::thread_safe<quarn::file_logger> logger("log.txt", ".", log_file_maximum);
  quarn::set_logger(&logger, false);
  try {
    quarn::log(quarn::info, "###############################################");
    quarn::log(quarn::info, "calmpage 0.04 zavaruvi.");
    quarn::log(quarn::info, boost::format("boost::asio is using %1%.") % io_mechanism_name());

    if (const descriptor_limits limits = raise_descriptor_limit(); limits.after != limits.before) {
      quarn::log(quarn::info, boost::format("Open file limit raised from %1% to %2%.") %
                                  limits.before % limits.after);
    }
    const unsigned threads = worker_count(boost::thread::hardware_concurrency());
    server proxy;
    // A service manager stops us with SIGTERM; Ctrl-C sends SIGINT. Both end the loop,
    // after which the workers are joined and the log closed. Installed before the
    // settings load, since the port already accepts connections from here on.
    boost::asio::signal_set signals(proxy.context(), SIGINT, SIGTERM);
    signals.async_wait([&proxy](const boost::system::error_code& error, int) {
      if (!error) proxy.stop();
    });
    settings values = load_startup_settings("config.xml");
    // Made at start, so the authority's files exist and are logged before the first
    // browser needs them; when unusable, tunnels stay untouched.
    const auto https_filtering =
        tls::prepare_https_filtering(values, ".", &proxy.state.https_filtering_failure);
    if (!https_filtering) values.https_filtering = false;
    proxy.use_settings(std::move(values), https_filtering);
    proxy.listen_on_ipv6_loopback_when_admitted();
    // From here on, config.xml is put in force again when it changes and on SIGHUP.
    settings_reloader reloader(proxy, "config.xml");
    reloader.watch();
    proxy.run(threads);
  } catch (const std::exception& e) {
    // A proxy that never served must not look like one that stopped when asked: the
    // user service restarts on a failure, and scripts check the status.
    std::cerr << "Main Error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
