#pragma once

#include <string_view>

namespace tls {

enum class tunnel_start { tls_handshake, not_tls, need_more_bytes };

/// What the client's first bytes after an answered CONNECT are: the start of a TLS
/// handshake record (content type 0x16, record version 3.x), something else, or too
/// few bytes to tell.
tunnel_start classify_tunnel_start(std::string_view first_bytes);

}  // namespace tls
