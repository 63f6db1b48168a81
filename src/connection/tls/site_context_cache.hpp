#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/ssl/context.hpp>

#include "connection/tls/leaf_certificates.hpp"

namespace tls {

/// The server-side TLS contexts calmpage answers browsers with, one per host, made on
/// first use and kept for the most recently used hosts. Each holds the host's
/// certificate, the authority's certificate as its chain and the shared key, accepts
/// TLS 1.2 or newer and, through ALPN, only http/1.1. Safe to use from several
/// threads; making a certificate holds no lock, so it delays no other session.
class site_context_cache {
 public:
  using context_ptr = std::shared_ptr<boost::asio::ssl::context>;

  explicit site_context_cache(std::shared_ptr<const certificate_authority> authority,
                              std::size_t capacity = 1000);

  /// The context for `host` (as `leaf_certificate_maker::make` takes it). Keep the
  /// pointer for as long as a stream made from the context lives. Throws as `make`.
  context_ptr context_for(std::string_view host);

  /// How many hosts have a context kept.
  std::size_t size() const;

  /// A certificate is made again once its context is this old, so none in use comes
  /// near its end.
  static constexpr std::chrono::hours reuse_limit{24};

 private:
  struct entry {
    std::string host;
    context_ptr context;
    std::chrono::steady_clock::time_point made;
  };

  /// Keeps `context` for `host` as the most recent entry, dropping the least recent
  /// ones past the capacity. Called with the lock held.
  void keep(const std::string& host, context_ptr context,
            std::chrono::steady_clock::time_point made);

  leaf_certificate_maker maker_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  /// Most recently used first.
  std::list<entry> recent_;
  std::unordered_map<std::string, std::list<entry>::iterator> by_host_;
};

}  // namespace tls
