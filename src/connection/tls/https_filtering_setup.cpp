/*
 * Builds the process-wide HTTPS filtering tools when the setting is on. The origin-side verifying
 * context is built first, then the authority is loaded or created, and only then the per-host site
 * context cache that signs with it. A failure at either stage returns null, optionally explaining
 * why in `failure`.
 */
#include "connection/tls/https_filtering_setup.hpp"

#include <exception>

#include <boost/format.hpp>
#include <quarn/quarn>

#include "config/settings.hpp"
#include "connection/tls/upstream_verification.hpp"

namespace tls {

std::shared_ptr<const https_filtering_tools> prepare_https_filtering(const settings& values,
                                                                     const std::string& folder,
                                                                     std::string* failure) {
  // When filtering is off, nothing is prepared and `failure` is left unchanged.
  if (!values.https_filtering) return nullptr;
  auto tools = std::make_shared<https_filtering_tools>();
  try {
    tools->upstream = make_upstream_context(values.upstream_trusted_cas);
  } catch (const std::exception& e) {
    quarn::log(quarn::error, boost::format("%1%. HTTPS filtering off.") % e.what());
    if (failure != nullptr) *failure = e.what();
    return nullptr;
  }
  authority_outcome outcome = load_or_create_certificate_authority(folder);
  // load_or_create_certificate_authority has logged the error already, so only `failure` is filled
  // in here.
  if (!outcome.authority) {  // logged already
    if (failure != nullptr) *failure = "certificate authority unusable: " + outcome.error;
    return nullptr;
  }
  tools->authority = std::move(outcome.authority);
  tools->sites = std::make_shared<site_context_cache>(tools->authority);
  return tools;
}

}  // namespace tls
