/*
 * Tests the cache of per-host server contexts that present leaves from the fixture's authority.
 * The browse helper builds a client context that trusts the authority's certificate file and
 * prepares the client the way upstream connections are prepared. It then runs an in-memory
 * handshake against a fresh SSL from the cached context and reports verification, ALPN and chain
 * length. The tests cover handshakes by name and by address, HTTP/1.1-only ALPN, refusal of TLS
 * 1.1, case-insensitive reuse with least-recently-used eviction, and concurrent use from threads.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "authority_fixture.hpp"
#include "connection/tls/site_context_cache.hpp"
#include "connection/tls/upstream_verification.hpp"
#include "tls_memory_handshake.hpp"

namespace {

class site_context_cache_test : public authority_fixture {
 protected:
  /// A browser that trusts calmpage's authority (and nothing else the test adds),
  /// checking the certificate as strictly as calmpage checks origins.
  memory_handshake_outcome browse(tls::site_context_cache& sites, const std::string& host,
                                  const std::string& offered_protocols = "",
                                  int maximum_version = 0) {
    // Trusts the authority through its certificate file in the fixture's dir, applying the same
    // checks made of origins.
    const auto browser = tls::make_upstream_context(dir.file(tls::ca_certificate_file_name));
    SSL* client = SSL_new(browser->native_handle());
    tls::prepare_upstream_connection(client, host);
    if (!offered_protocols.empty()) {
      SSL_set_alpn_protos(client, reinterpret_cast<const unsigned char*>(offered_protocols.data()),
                          static_cast<unsigned int>(offered_protocols.size()));
    }
    // 0 keeps the library's default maximum; a lower value such as TLS1_1_VERSION tests that the
    // site refuses old versions.
    if (maximum_version != 0) SSL_set_max_proto_version(client, maximum_version);
    const auto site = sites.context_for(host);
    // handshake_in_memory takes ownership of both SSL objects and frees them.
    return handshake_in_memory(client, SSL_new(site->native_handle()));
  }
};

TEST_F(site_context_cache_test, browser_trusting_the_authority_accepts_the_site_over_http11) {
  tls::site_context_cache sites(authority);

  const auto plain = browse(sites, "www.example.test");
  EXPECT_TRUE(plain.completed);
  EXPECT_EQ(plain.verify_result, X509_V_OK);
  EXPECT_EQ(plain.protocol, "http/1.1");
  EXPECT_EQ(plain.peer_chain_length, 2);  // the site's certificate, then the authority's

  const auto by_address = browse(sites, "127.0.0.1");
  EXPECT_TRUE(by_address.completed);
  EXPECT_EQ(by_address.verify_result, X509_V_OK);

  // ALPN wire form puts a length byte before each protocol name: 1+2+1+8 = 12 bytes.
  const std::string h2_and_http11("\x02h2\x08http/1.1", 12);
  EXPECT_EQ(browse(sites, "www.example.test", h2_and_http11).protocol, "http/1.1");
  const auto h2_only = browse(sites, "www.example.test", std::string("\x02h2", 3));
  EXPECT_TRUE(h2_only.completed);  // no protocol agreed: the browser speaks HTTP/1.1
  EXPECT_EQ(h2_only.protocol, "");

  // A browser capped at TLS 1.1 cannot complete a handshake with a site context.
  EXPECT_FALSE(browse(sites, "www.example.test", "", TLS1_1_VERSION).completed);
}

TEST_F(site_context_cache_test, keeps_one_context_per_host_for_the_most_recent_hosts) {
  tls::site_context_cache sites(authority, 3);
  const auto a = sites.context_for("a.test");
  // Hosts are matched case-insensitively, so A.TEST returns the very same context pointer.
  EXPECT_EQ(sites.context_for("A.TEST"), a);
  const auto b = sites.context_for("b.test");
  const auto c = sites.context_for("c.test");
  EXPECT_NE(a, b);
  EXPECT_EQ(sites.context_for("a.test"), a);  // now a is the most recent, b the least
  // With room for 3 and a touched just before, adding d evicts b, the least recently used.
  sites.context_for("d.test");
  EXPECT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites.context_for("a.test"), a);
  EXPECT_EQ(sites.context_for("c.test"), c);
  EXPECT_NE(sites.context_for("b.test"), b);  // b was dropped and made again
  EXPECT_EQ(sites.size(), 3u);

  // A host that could name another subjectAltName entry makes the cache throw rather than return a
  // context.
  EXPECT_THROW(sites.context_for("a.test,DNS:bank.test"), std::invalid_argument);
}

TEST_F(site_context_cache_test, sessions_on_many_threads_share_the_cache) {
  tls::site_context_cache sites(authority, 8);
  constexpr int thread_count = 6;
  std::vector<std::set<std::string>> names(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round) {
        // Twelve hosts over eight slots force evictions while the threads contend.
        const std::string host = "host" + std::to_string((t + round) % 12) + ".test";
        const auto context = sites.context_for(host);
        X509* leaf = SSL_CTX_get0_certificate(context->native_handle());
        // Checks that the returned context's leaf really names the host that was asked for.
        if (X509_check_host(leaf, host.c_str(), host.size(), 0, nullptr) == 1) {
          names[static_cast<std::size_t>(t)].insert(host);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread visits all 12 hosts, since (t + round) % 12 over 30 rounds covers every value, and
  // every one must have matched.
  for (const auto& seen : names) EXPECT_EQ(seen.size(), 12u);
  EXPECT_LE(sites.size(), 8u);
}

}  // namespace
