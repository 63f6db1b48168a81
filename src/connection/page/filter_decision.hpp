#pragma once
// Whether a response is a page the proxy can rewrite, decided from its head alone.
// Pure: the session and the workbench ask the same questions without a socket.

#include <string>

#include "http/request_headers_map.hpp"

class response_headers_map;

/// What becomes of a response whose request may be filtered.
enum class page_verdict {
  relay,         ///< not a page to rewrite: relayed as it comes
  filter,        ///< fetched whole, decoded if need be, and filtered
  undecodable    ///< a page, but in a Content-Encoding the proxy cannot undo
};

/// A 200 answer whose Content-Type holds "text/html".
bool is_filterable_page(const response_headers_map& response);

/// For a page (`is_filterable_page`) of a request that may be filtered: it is rewritten
/// only when its head parsed (`head_parsed`), its body framing is readable and its
/// coding can be undone.
page_verdict page_verdict_of(const response_headers_map& response, bool head_parsed);

/// The coding of the body: every Content-Encoding line read as one list, so that a
/// coding stacked over two lines is seen as stacked.
std::string content_encoding_of(const response_headers_map& response);

/// What a request's Accept-Encoding becomes upstream: dropped unless the settings
/// forward it, and narrowed to what the proxy can decode when the page may be filtered.
request_headers_map::accept_encoding_upstream accept_encoding_for(bool forward_accept_encoding,
                                                                  bool may_be_filtered);
