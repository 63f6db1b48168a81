/*
 * Decides whether a settings change may go ahead by checking the request's source first and then
 * the process secret. The secret is compared with CRYPTO_memcmp, whose run time does not depend on
 * where the bytes differ.
 */
#include "connection/settings_page/change_guard.hpp"

#include <openssl/crypto.h>

#include <stdexcept>

namespace settings_page {

namespace {

constexpr char page_origin[] = "http://calmpage.invalid";

}  // namespace

std::optional<std::string> change_refusal(const std::string& origin, const std::string& referer,
                                          const std::string& sent_token,
                                          const std::string& token) {
  if (!origin.empty()) {
    if (origin != page_origin) return "the request comes from another site (" + origin + ")";
  } else if (referer.rfind(std::string(page_origin) + "/", 0) != 0) {
    return std::string("the request names neither Origin nor Referer of this page");
  }
  if (token.empty()) return std::string("this proxy takes no changes from its page");
  // The size check comes first because CRYPTO_memcmp reads token.size() bytes of both strings.
  if (sent_token.size() != token.size() ||
      CRYPTO_memcmp(sent_token.data(), token.data(), token.size()) != 0) {
    return std::string("the form's secret is missing or wrong (open the page again)");
  }
  return std::nullopt;
}

}  // namespace settings_page
