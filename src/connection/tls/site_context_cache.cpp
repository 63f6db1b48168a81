/*
 * Hands out one server TLS context per host, built from a freshly made leaf certificate, the
 * shared key and the authority's certificate as chain. context_for looks the normalized host up
 * under the mutex and reuses an entry younger than reuse_limit, moving it to the front; otherwise
 * it makes certificate and context without the lock and files them through keep. The recency list
 * and the map from host to list position together form a least-recently-used cache capped at
 * capacity_.
 */
#include "connection/tls/site_context_cache.hpp"

#include "connection/tls/certificate_building.hpp"
#include "connection/tls/site_name.hpp"
#include "connection/tls/tls_policy.hpp"

namespace tls {
namespace {

site_context_cache::context_ptr make_site_context(X509* leaf, const leaf_certificate_maker& maker) {
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  // Common policy first: TLS 1.2 or newer, no compression, no renegotiation.
  apply_common_policy(native);
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Certificate and private key must belong together; the authority's certificate goes in as
  // chain, so the browser can link the leaf to the authority it imported.
  if (SSL_CTX_use_certificate(native, leaf) != 1 ||
      SSL_CTX_use_PrivateKey(native, maker.key()) != 1 ||
      SSL_CTX_add1_chain_cert(native, maker.authority().certificate()) != 1) {
    throw_openssl_error("cannot set up a site's TLS context");
  }
  SSL_CTX_set_alpn_select_cb(native, select_http11_alpn, nullptr);
  return context;
}

}  // namespace

site_context_cache::site_context_cache(std::shared_ptr<const certificate_authority> authority,
                                       std::size_t capacity)
    : maker_(std::move(authority)), capacity_(capacity == 0 ? 1 : capacity) {}

site_context_cache::context_ptr site_context_cache::context_for(std::string_view host) {
  // Keyed on the normalized text, so "Example.COM." and "example.com" share one context; an
  // invalid host throws here, before any lock.
  const std::string key = parse_site_name(host).text;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = by_host_.find(key);
    // steady_clock makes the age immune to wall-clock changes; an entry older than reuse_limit is
    // not returned but stays until keep replaces it.
    if (found != by_host_.end() && now - found->second->made < reuse_limit) {
      recent_.splice(recent_.begin(), recent_, found->second);
      return found->second->context;
    }
  }
  // Made without the lock: two sessions asking for a new host at once may both make
  // one, and the later simply replaces the earlier.
  const x509_ptr leaf = maker_.make(key);
  context_ptr context = make_site_context(leaf.get(), maker_);
  std::lock_guard<std::mutex> guard(mutex_);
  // `now`, taken before the lookup, is recorded as the making time.
  keep(key, context, now);
  return context;
}

void site_context_cache::keep(const std::string& host, context_ptr context,
                              std::chrono::steady_clock::time_point made) {
  const auto found = by_host_.find(host);
  // An existing entry, a stale one or one another thread made meanwhile, is updated in place;
  // splice keeps list positions valid, so the map needs no change.
  if (found != by_host_.end()) {
    found->second->context = std::move(context);
    found->second->made = made;
    recent_.splice(recent_.begin(), recent_, found->second);
    return;
  }
  recent_.push_front(entry{host, std::move(context), made});
  by_host_.emplace(host, recent_.begin());
  // The back of the list is the least recently used; dropping it here does not end a context a
  // caller still holds a pointer to.
  while (recent_.size() > capacity_) {
    by_host_.erase(recent_.back().host);
    recent_.pop_back();
  }
}

std::size_t site_context_cache::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return recent_.size();
}

}  // namespace tls
