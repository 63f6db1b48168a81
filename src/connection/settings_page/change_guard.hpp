#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace settings_page {

/// The largest form the page reads; a larger body is refused unread.
inline constexpr std::size_t max_form_size = 64 * 1024;

/// Why a change request may not change anything, or nothing when it may: it must come
/// from the proxy's own page (its Origin, or without one its Referer, is
/// http://calmpage.invalid) and carry `token`, the process's secret, as `sent_token`.
/// An empty `token` refuses every change.
std::optional<std::string> change_refusal(const std::string& origin, const std::string& referer,
                                          const std::string& sent_token,
                                          const std::string& token);

}  // namespace settings_page
