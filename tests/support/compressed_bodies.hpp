#pragma once
// Bodies in each content coding, made by the encoders of zlib, brotli and zstd, for the tests
// and the fuzz target of the decoder.

#include <string>
#include <string_view>

#include "http/content_decoder.hpp"

/// How a deflate body is framed: zlib-wrapped (as the standard says) or raw (as some
/// servers send it).
enum class deflate_framing { zlib, raw };

/// `text` compressed in `coding` (gzip, deflate, br or zstd); deflate framed as `framing`.
std::string compress_body(content_coding coding, std::string_view text,
                          deflate_framing framing = deflate_framing::zlib);
