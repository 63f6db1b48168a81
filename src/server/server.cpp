#include "server/server.hpp"

#include <algorithm>
#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <quarn/quarn>

#include "connection/connection.hpp"
#include "server/step_error.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr unsigned short proxy_port = 8088;
// Worker threads run deep regular-expression matches on whole pages; give them room.
constexpr std::size_t worker_stack_size = 8 * 1024 * 1024;
constexpr auto accept_retry_delay = std::chrono::milliseconds(100);
constexpr auto memory_check_period = std::chrono::seconds(5);
// Sessions that must have ended since the last release before freed memory is handed
// back: a thousand sessions' buffers are about 20 MiB, a few dozen not worth a pass.
constexpr std::uint64_t ended_sessions_for_release = 64;

/// Returns free memory inside the allocator's heaps to the system.
void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

/// Runs `loop` until it stops. A handler's exception must not cost the proxy a thread:
/// it is logged ("`who` error: ...") and the thread goes back in.
void run_until_stopped(asio::io_context& loop, const char* who) {
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      quarn::log(quarn::fatal, boost::format("%1% error: %2%") % who % e.what());
    }
  }
}

bool is_resource_shortage(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_memory ||
         error == asio::error::no_buffer_space ||
         error == boost::system::errc::too_many_files_open_in_system;
}
struct listen_failure {
  boost::system::error_code error;
  const char* step = "";
};

/// Opens, binds and listens, naming the step that failed.
listen_failure open_listening(tcp::acceptor& acceptor, const tcp::endpoint& where) {
  boost::system::error_code ec;
  acceptor.open(where.protocol(), ec);
  if (ec) return {ec, "open"};
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && where.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (ec) return {ec, "set_option"};
  acceptor.bind(where, ec);
  if (ec) return {ec, "bind"};
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return {ec, "listen"};
  return {};
}
}  // namespace

tcp::endpoint server::default_endpoint() { return {asio::ip::address_v4::any(), proxy_port}; }

server::server(const tcp::endpoint& where, cache::store* cache,
               std::unique_ptr<host_resolver> resolver)
    : io_(std::make_shared<asio::io_context>()),
      acceptor_(*io_),
      ipv6_loopback_acceptor_(*io_),
      resolver_(resolver ? std::move(resolver) : std::make_unique<system_resolver>(*io_)),
      cache_(cache),
      memory_check_(*io_),
      filters_work_(filters_.get_executor()) {
  if (const listen_failure failed = open_listening(acceptor_, where); failed.error)
    throw step_error(failed.error, failed.step);
}

void server::listen_on_ipv6_loopback_when_admitted() {
  const auto& whitelist = settings_.current()->compiled->values.incoming_whitelist;
  boost::system::error_code ec;
  const tcp::endpoint first = acceptor_.local_endpoint(ec);
  if (ec || !first.address().is_v4() ||
      (!whitelist.empty() && std::find(whitelist.begin(), whitelist.end(), "::1") == whitelist.end()))
    return;
  const tcp::endpoint where(asio::ip::address_v6::loopback(), first.port());
  if (const listen_failure failed = open_listening(ipv6_loopback_acceptor_, where); failed.error) {
    // A machine without IPv6 still serves IPv4 browsers.
    boost::system::error_code ignored;
    ipv6_loopback_acceptor_.close(ignored);
    quarn::log(quarn::info, boost::format("Not listening on [::1]:%1%: %2%: %3%") % first.port() %
                                failed.step % failed.error.message());
    return;
  }
  quarn::log(quarn::info, boost::format("Listening on [::1]:%1% too.") % first.port());
}

server::~server() {
  bool was_running = true;
  if (running_.compare_exchange_strong(was_running, false)) stop_loops();
  filters_.stop();
  workers_.join_all();
  filter_workers_.join_all();
}

void server::run(unsigned thread_count) {
  quarn::log(quarn::info, boost::format("Using %1% threads.") % thread_count);
  if (running_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> hold(loops_mutex_);
    for (unsigned i = 1; i < thread_count; ++i) {
      session_loops_.push_back(std::make_unique<asio::io_context>(1));
      session_loops_work_.push_back(asio::make_work_guard(*session_loops_.back()));
      // Stopped before its loops were made: they stop at once too.
      if (io_->stopped()) session_loops_.back()->stop();
    }
  }
  start_accept(acceptor_);
  if (ipv6_loopback_acceptor_.is_open()) start_accept(ipv6_loopback_acceptor_);
  schedule_memory_check();
  boost::thread::attributes attributes;
  attributes.set_stack_size(worker_stack_size);
  for (unsigned i = 0; i < thread_count; ++i)
    filter_workers_.add_thread(new boost::thread(attributes, [this] { run_until_stopped(filters_, "server::run_filters()"); }));
  for (auto& loop : session_loops_) {
    workers_.add_thread(new boost::thread(
        attributes, [this, loop = loop.get()] { run(*loop); }));
  }
  run(*io_);
}

void server::use_settings(::settings values,
                          std::shared_ptr<const tls::https_filtering_tools> https_filtering) {
  settings_.publish({compiled_settings::make(std::move(values)), std::move(https_filtering)});
}

void server::stop() {
  running_.store(false);
  stop_loops();
  filters_.stop();
}

void server::stop_loops() {
  std::lock_guard<std::mutex> hold(loops_mutex_);
  io_->stop();
  for (auto& loop : session_loops_) loop->stop();
}

asio::io_context& server::next_session_loop() {
  if (next_loop_ >= session_loops_.size()) {
    next_loop_ = 0;
    return *io_;
  }
  return *session_loops_[next_loop_++];
}

unsigned short server::local_port() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void server::run(asio::io_context& loop) {
  run_until_stopped(loop, "server::run()");
  quarn::log(quarn::info, "server::run() is done.");
}

void server::schedule_memory_check() {
  memory_check_.expires_after(memory_check_period);
  memory_check_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    check_memory();
    schedule_memory_check();
  });
}

void server::check_memory() {
  const std::uint64_t ended = connection::ended_sessions();
  if (ended - ended_at_release_ < ended_sessions_for_release) return;
  release_free_memory();
  ended_at_release_ = ended;
}

void server::start_accept(tcp::acceptor& acceptor) {
  // Past the session bound, the session that ends first accepts again.
  if (!state.sessions.enter([this, &acceptor] { start_accept(acceptor); })) return;
  auto session = std::make_shared<connection>(next_session_loop(), settings_, *resolver_,
                                              filters_.get_executor(), inline_filter_slice,
                                              timeouts, activity_);
  // Each session is counted out when it goes, with the tunnel it may have handed over
  // to, on whichever thread drops the last of them.
  session->seat->on_release = [this] {
    if (auto resume = state.sessions.leave(); resume && running_.load()) {
      asio::post(*io_, std::move(resume));
    }
  };
  if (cache_ != nullptr) session->cache = cache_;
  session->state = &state;
  acceptor.async_accept(session->browser_socket,
                        [this, &acceptor, session](const boost::system::error_code& error) {
                          handle_accept(acceptor, session, error);
                        });
}

void server::handle_accept(tcp::acceptor& acceptor, const std::shared_ptr<connection>& session,
                           const boost::system::error_code& error) {
  if (error) {
    if (error == asio::error::operation_aborted && !acceptor.is_open()) return;
    quarn::log(quarn::error,
               boost::format("ERROR on void server::handle_accept: %1%") % error.message());
    if (is_resource_shortage(error)) {
      // Retrying at once would spin; give sessions a moment to release descriptors.
      auto retry = std::make_shared<asio::steady_timer>(*io_, accept_retry_delay);
      retry->async_wait([this, &acceptor, retry](const boost::system::error_code& ec) {
        if (!ec) start_accept(acceptor);
      });
    } else {
      start_accept(acceptor);
    }
    return;
  }
  if (is_admitted(*session)) {
    activity_.count_session();
    // From here on the session runs on its own loop.
    asio::post(session->strand, [session] { session->start(); });
  }
  start_accept(acceptor);
}

bool server::is_admitted(connection& session) {
  const auto settings = settings_.current();
  const auto& whitelist = settings->compiled->values.incoming_whitelist;
  if (whitelist.empty()) return true;
  boost::system::error_code ec;
  const tcp::endpoint peer = session.browser_socket.remote_endpoint(ec);
  if (ec) {
    // The client left before we looked; only this session is dropped.
    quarn::log(quarn::info, boost::format("remote_endpoint: %1%") % ec.message());
    return false;
  }
  const std::string address = peer.address().to_string();
  if (std::find(whitelist.begin(), whitelist.end(), address) != whitelist.end()) return true;
  quarn::log(quarn::info,
             boost::format("Reject connection from %1% because the address is not in the whitelist.") %
                 address);
  return false;
}
