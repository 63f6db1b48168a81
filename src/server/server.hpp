#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/thread.hpp>

#include "config/compiled_settings.hpp"
#include "connection/proxy_state.hpp"
#include "connection/settings_publisher.hpp"
#include "connection/session_timeouts.hpp"
#include "connection/status/proxy_activity.hpp"
#include "connection/upstream/host_resolver.hpp"

class connection;
namespace tls {
struct https_filtering_tools;
}
namespace cache {
class store;
}

/// The listener: owns the event loops, the listening socket, the resolver every session
/// shares, the counters every session adds to (the status page's), the worker threads, and the filter threads that rewrite pages away from the
/// event loop. Admits clients by the settings' incoming_whitelist
/// and starts one `connection` per admitted client.
///
/// Calling order: construct (the socket listens at once), `use_settings`,
/// `listen_on_ipv6_loopback_when_admitted`, `run` once, destroy. `use_settings` may be
/// called again at any time, from any thread (a reload): each request from then on runs
/// with the new settings. `stop` may be called from any
/// thread, a signal handler's thread included.
class server {
 public:
  /// The address the proxy serves browsers on.
  static boost::asio::ip::tcp::endpoint default_endpoint();

  /// Opens the listening socket; throws step_error ("open", "set_option", "bind",
  /// "listen") when it cannot. `cache` is handed to every session when given.
  /// `resolver` looks up origins' addresses for every session (the system's when null).
  explicit server(const boost::asio::ip::tcp::endpoint& where = default_endpoint(),
                  cache::store* cache = nullptr, std::unique_ptr<host_resolver> resolver = nullptr);
  ~server();

  server(const server&) = delete;
  server& operator=(const server&) = delete;

  /// Compiles `values` into the settings every request from now on runs with;
  /// `https_filtering`, what inspecting HTTPS tunnels takes (null leaves every tunnel
  /// untouched).
  void use_settings(::settings values,
                    std::shared_ptr<const tls::https_filtering_tools> https_filtering = nullptr);
  /// Publishes settings already compiled, as `use_settings` does.
  void publish_settings(running_settings next) { settings_.publish(std::move(next)); }
  /// The settings in force.
  std::shared_ptr<const running_settings> current_settings() const { return settings_.current(); }
  /// CPU time a page may spend in the filter chain on an event-loop thread; a page that
  /// needs more is filtered on the filter threads. Must not change once `run` has started.
  std::chrono::nanoseconds inline_filter_slice = std::chrono::milliseconds(5);
  /// Every session's inactivity periods. Must not change once `run` has started.
  session_timeouts timeouts;
  /// The bounds on page memory and on sessions every session shares, and why HTTPS
  /// filtering is off when it was asked for. Neither the bounds nor the reason may
  /// change once `run` has started. Declared before the event loop, whose sessions
  /// count themselves out of it when they go.
  proxy_state state;

  /// A browser set to the proxy by the name "localhost" may reach it over IPv6: when the
  /// settings in force admit ::1 (an empty whitelist admits it too), the IPv4 listener
  /// gets a twin on the IPv6 loopback and the same port. Call once, before `run`; a
  /// machine without IPv6 only logs.
  void listen_on_ipv6_loopback_when_admitted();

  /// Runs `thread_count` event loops, each on a thread of its own (the calling thread runs
  /// the listener's, which serves sessions too), and starts as many filter threads.
  /// Sessions are dealt out to the loops in turn, and each lives on its loop to the end:
  /// a handler's completion never has to wake another thread. Returns when the loops
  /// have stopped. A second call while running only logs and returns.
  void run(unsigned thread_count);

  /// Stops the loops; every worker returns from its own. Thread-safe.
  void stop();

  /// The port the listener is bound to (useful when constructed with port 0).
  unsigned short local_port() const;

  /// The listener's event loop, for objects that must live on it (a signal set, say).
  boost::asio::io_context& context() { return *io_; }

 private:
  void run(boost::asio::io_context& loop);
  /// Every few seconds: once many sessions have ended since the last release, hands the
  /// memory they freed back to the system (the allocator keeps it otherwise).
  void schedule_memory_check();
  void check_memory();
  /// Stops the listener's loop and the session loops.
  void stop_loops();
  /// The loop the next session lives on.
  boost::asio::io_context& next_session_loop();
  /// Makes the next session and accepts into it; past the session bound, makes none
  /// and leaves the next connection in the listen queue until a session ends.
  void start_accept(boost::asio::ip::tcp::acceptor& acceptor);
  void handle_accept(boost::asio::ip::tcp::acceptor& acceptor,
                     const std::shared_ptr<connection>& session,
                     const boost::system::error_code& error);

  bool is_admitted(connection& session);

  std::atomic<bool> running_{false};
  settings_publisher settings_{running_settings{compiled_settings::make({}), nullptr}};
  /// What every session counts, shown on the status page; outlives the sessions, which
  /// the event loops (declared after it) own.
 public:
  status::proxy_activity& activity() { return activity_; }

 private:
  status::proxy_activity activity_;
  /// The loops beside the listener's that `run` starts; they go after it, as the
  /// listener's resolver may still hold a session of theirs.
  std::vector<std::unique_ptr<boost::asio::io_context>> session_loops_;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> session_loops_work_;
  /// Guards `session_loops_` between `run`, which makes them, and `stop`.
  std::mutex loops_mutex_;
  /// The session loop the next accepted session goes to; `session_loops_.size()` stands
  /// for the listener's own. Only the listener's handlers touch it.
  std::size_t next_loop_ = 0;
  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::acceptor ipv6_loopback_acceptor_;
  std::unique_ptr<host_resolver> resolver_;
  cache::store* cache_ = nullptr;
  boost::thread_group workers_;
  /// Paces `check_memory`; only its own handler touches `ended_at_release_`.
  boost::asio::steady_timer memory_check_;
  std::uint64_t ended_at_release_ = 0;
  /// The filter threads' own queue. Declared after `io_` so that it goes first: the
  /// jobs it may still hold own sessions whose sockets live on `io_`.
  boost::asio::io_context filters_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> filters_work_;
  boost::thread_group filter_workers_;
};
