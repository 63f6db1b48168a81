#pragma once
// One request and its response on a session: made when the session starts reading a
// request head and handed from step to step, as a parameter, up to the response's last
// byte. Nothing in it outlives the round trip; what does (the browser stream, the
// upstream connection, the timer, keep-alive) belongs to the session.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


#include "http/chunked_decoder.hpp"
#include "http/head_reader.hpp"
#include "http/request_headers_map.hpp"
#include "http/response_headers_map.hpp"

class compiled_settings;

struct exchange {
  /// A fresh exchange for the next request, in the memory of `previous` (its heads'
  /// spare nodes and its strings' room), when there is one.
  static std::shared_ptr<exchange> next(std::shared_ptr<exchange> previous);

  /// The settings this exchange runs with, taken once its request head has come and
  /// kept to its last byte: a reload meanwhile is for the next one.
  std::shared_ptr<const compiled_settings> settings;

  // The request.

  /// The request head received so far; later the text sent upstream and, in a tunnel,
  /// the connect reply. Must stay untouched while a write of it is pending.
  std::string request_text;
  /// The parsed request head.
  request_headers_map request;
  /// How the request's body is framed (none, length or chunked).
  body_framing request_framing = body_framing::none;
  /// Content-Length of the request body.
  std::uint64_t request_body_length = 0;
  /// Request body bytes sent upstream so far (Content-Length bodies).
  std::uint64_t request_body_sent = 0;
  /// Tracks the framing of a chunked request body.
  chunked_decoder request_chunks;
  /// The whole request (head and body) is in `request_text`, so it can be sent again.
  bool request_held_whole = false;
  /// The request went over an upstream connection kept from an earlier request.
  bool upstream_reused = false;
  /// The request went to the parent proxy in absolute form.
  bool through_parent = false;
  /// The request was already sent again once on a fresh connection.
  bool request_resent = false;
  /// The CONNECT to the parent proxy while it is written, then the parent's reply head
  /// as read so far.
  std::string parent_text;
  /// The body of a form posted to the proxy's own page, as read so far.
  std::string form_body;

  // The response.

  /// The response head received so far with any body bytes that came with it.
  std::string response_text;
  /// An interim (1xx) response head while it is written to the browser.
  std::string interim_text;
  /// The parsed response head.
  response_headers_map response;
  /// The response's Content-Length, or -1 when it gives none.
  std::int64_t response_length = -1;
  /// Response body bytes received so far.
  std::int64_t body_received = 0;
  /// Tracks the framing of a chunked response body.
  chunked_decoder response_chunks;
  /// Nothing more of the response body is to be relayed: its last byte or final chunk
  /// has arrived, the server has closed, or the response has no body.
  bool response_done = false;
};
