#include "connection/tls/origin_sessions.hpp"

#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>

namespace tls {

namespace {

/// Sessions kept per host: a few, since an origin issues more than one per connection and
/// a browser opens several connections at once.
constexpr std::size_t sessions_per_host = 4;

/// Past the lifetime the origin gave it: the origin would only refuse it.
bool expired(const SSL_SESSION* session) {
  return SSL_SESSION_get_time(session) + SSL_SESSION_get_timeout(session) <= std::time(nullptr);
}

class session_store {
 public:
  explicit session_store(std::size_t hosts) : hosts_(hosts) {}
  ~session_store() {
    for (auto& [host, entry] : by_host_)
      for (SSL_SESSION* session : entry.sessions) SSL_SESSION_free(session);
  }

  /// Takes ownership of `session`.
  void keep(const std::string& host, SSL_SESSION* session) {
    std::lock_guard<std::mutex> guard(lock_);
    entry& e = touch(host);
    e.sessions.push_back(session);
    if (e.sessions.size() > sessions_per_host) {
      SSL_SESSION_free(e.sessions.front());
      e.sessions.pop_front();
    }
    while (by_host_.size() > hosts_) {
      auto oldest = by_host_.find(use_order_.back());
      for (SSL_SESSION* s : oldest->second.sessions) SSL_SESSION_free(s);
      by_host_.erase(oldest);
      use_order_.pop_back();
    }
  }

  /// The newest resumable session for `host`, handed over to the caller; null for none.
  /// A TLS 1.3 ticket leaves the store, since it is to be used once and the origin hands out
  /// new ones on every connection. A TLS 1.2 session stays: a connection that resumes one
  /// is given no new session, so taking it out would leave every other connection to a
  /// TLS 1.2 origin with a full handshake.
  SSL_SESSION* take(const std::string& host) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = by_host_.find(host);
    if (found == by_host_.end()) return nullptr;
    auto& sessions = found->second.sessions;
    while (!sessions.empty()) {
      SSL_SESSION* session = sessions.back();
      if (SSL_SESSION_is_resumable(session) != 1 || expired(session)) {
        sessions.pop_back();
        SSL_SESSION_free(session);
        continue;
      }
      if (SSL_SESSION_get_protocol_version(session) < TLS1_3_VERSION)
        return SSL_SESSION_dup(session);  // a copy: see on_new_session
      sessions.pop_back();
      return session;
    }
    return nullptr;
  }

 private:
  struct entry {
    std::deque<SSL_SESSION*> sessions;
    std::list<std::string>::iterator place;
  };

  entry& touch(const std::string& host) {
    auto found = by_host_.find(host);
    if (found != by_host_.end()) {
      use_order_.splice(use_order_.begin(), use_order_, found->second.place);
      return found->second;
    }
    use_order_.push_front(host);
    entry& e = by_host_[host];
    e.place = use_order_.begin();
    return e;
  }

  const std::size_t hosts_;
  std::mutex lock_;
  std::unordered_map<std::string, entry> by_host_;
  std::list<std::string> use_order_;  // most recently used first
};

void free_store(void*, void* store, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<session_store*>(store);
}

void free_host(void*, void* host, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(host);
}

int store_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_store);
  return index;
}

int host_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_host);
  return index;
}

/// OpenSSL hands over each session an origin issues. A copy is kept: the session itself
/// stays the connection's, and a connection that ends without close_notify (as many
/// origins end theirs) marks its own session as not to be resumed.
int on_new_session(SSL* connection, SSL_SESSION* session) {
  auto* store = static_cast<session_store*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), store_index()));
  const auto* host = static_cast<const std::string*>(SSL_get_ex_data(connection, host_index()));
  if (store == nullptr || host == nullptr) return 0;
  if (SSL_SESSION* copy = SSL_SESSION_dup(session)) store->keep(*host, copy);
  return 0;
}

}  // namespace

void keep_origin_sessions(SSL_CTX* context, std::size_t hosts) {
  delete static_cast<session_store*>(SSL_CTX_get_ex_data(context, store_index()));
  SSL_CTX_set_ex_data(context, store_index(), new session_store(hosts));
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, on_new_session);
}

void offer_origin_session(SSL* connection, const std::string& host) {
  auto* store = static_cast<session_store*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(connection), store_index()));
  if (store == nullptr) return;
  delete static_cast<std::string*>(SSL_get_ex_data(connection, host_index()));
  SSL_set_ex_data(connection, host_index(), new std::string(host));
  if (SSL_SESSION* session = store->take(host)) {
    SSL_set_session(connection, session);  // takes its own reference
    SSL_SESSION_free(session);
  }
}

}  // namespace tls
