/*
 * Compresses a text into a given content coding with zlib, brotli or zstd, one encoder call each,
 * and throws std::runtime_error when an encoder fails. gzip and both deflate framings share
 * deflate_with and differ only in window bits. identity and unsupported return the text unchanged.
 */
#include "support/compressed_bodies.hpp"

#include <stdexcept>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

namespace {

std::string deflate_with(std::string_view text, int window_bits) {
  z_stream stream{};
  // Uses level 9 and memLevel 9. window_bits picks the wrapper: 16 + MAX_WBITS writes a gzip
  // header, MAX_WBITS a zlib one, and -MAX_WBITS raw deflate.
  if (deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The buffer is deflateBound plus slack, so one Z_FINISH call must reach Z_STREAM_END; total_out
  // is read before deflateEnd frees the stream.
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

}  // namespace

std::string compress_body(content_coding coding, std::string_view text, deflate_framing framing) {
  switch (coding) {
    case content_coding::gzip: return deflate_with(text, 16 + MAX_WBITS);
    case content_coding::deflate:
      return deflate_with(text, framing == deflate_framing::zlib ? MAX_WBITS : -MAX_WBITS);
    case content_coding::br: {
      // The bound is 0 when it would not fit in size_t, hence the fallback. size goes in as the
      // buffer capacity and comes back as the bytes written.
      std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
      if (size == 0) size = text.size() + 1024;
      std::string out(size, '\0');
      if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                 reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                 reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("BrotliEncoderCompress failed");
      }
      out.resize(size);
      return out;
    }
    case content_coding::zstd: {
      // With the checksum a decoder can tell damage, as servers are asked to write it.
      ZSTD_CCtx* context = ZSTD_createCCtx();
      std::string out(ZSTD_compressBound(text.size()), '\0');
      // Uses level 3. The parameters are set on the context before ZSTD_compress2 reads them, and
      // the context is freed before any error is thrown.
      ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
      ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
      const std::size_t size =
          ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
      ZSTD_freeCCtx(context);
      if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress2 failed");
      out.resize(size);
      return out;
    }
    case content_coding::identity:
    case content_coding::unsupported: break;
  }
  return std::string(text);
}
