#include "http/content_decoder.hpp"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include "http/ascii_text.hpp"

content_coding coding_of(std::string_view content_encoding) {
  const std::string name = http_text::to_lower(std::string(http_text::trimmed(content_encoding)));
  if (name.empty() || name == "identity") return content_coding::identity;
  if (name == "gzip" || name == "x-gzip") return content_coding::gzip;
  if (name == "deflate") return content_coding::deflate;
  if (name == "br") return content_coding::br;
  if (name == "zstd") return content_coding::zstd;
  return content_coding::unsupported;  // unknown names and lists such as "gzip, br"
}

const char* coding_name(content_coding coding) {
  switch (coding) {
    case content_coding::identity: return "identity";
    case content_coding::gzip: return "gzip";
    case content_coding::deflate: return "deflate";
    case content_coding::br: return "br";
    case content_coding::zstd: return "zstd";
    case content_coding::unsupported: break;
  }
  return "unsupported";
}

std::string decodable_codings(std::string_view accept_encoding) {
  bool wanted[4] = {false, false, false, false};  // gzip, deflate, br, zstd
  const std::string value = http_text::to_lower(std::string(accept_encoding));
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(',', start), value.size());
    const std::string_view item = std::string_view(value).substr(start, end - start);
    start = end + 1;
    const std::size_t semicolon = item.find(';');
    const std::string_view name = http_text::trimmed(item.substr(0, semicolon));
    if (semicolon != std::string_view::npos) {
      // "q=0", "q=0.0", "q=0.000": the browser refuses this coding.
      std::string_view params = item.substr(semicolon + 1);
      const std::size_t q = params.find("q=");
      if (q != std::string_view::npos) {
        params = http_text::trimmed(params.substr(q + 2));
        if (!params.empty() && params.find_first_not_of("0.") == std::string_view::npos) continue;
      }
    }
    const bool any = name == "*";
    wanted[0] = wanted[0] || any || name == "gzip" || name == "x-gzip";
    wanted[1] = wanted[1] || any || name == "deflate";
    wanted[2] = wanted[2] || any || name == "br";
    wanted[3] = wanted[3] || any || name == "zstd";
  }
  std::string out;
  const char* names[] = {"gzip", "deflate", "br", "zstd"};
  for (int i = 0; i < 4; ++i) {
    if (wanted[i]) out += (out.empty() ? "" : ", ") + std::string(names[i]);
  }
  return out;
}

/// One library's decoder behind a common step: decode from `in` into `out`, advancing
/// both, until the input is used up, the output is full, the stream ends or it fails.
class content_decoder::engine {
 public:
  enum class result { progress, end, error };
  virtual ~engine() = default;
  virtual result step(const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
                      std::size_t& out_left) = 0;
  /// Whether bytes after the end of a stream begin another one (zstd frames).
  virtual bool continues_after_end() const { return false; }
};

namespace {

class zlib_engine final : public content_decoder::engine {
 public:
  /// `window_bits` as inflateInit2 reads them: 16+15 for gzip, 15 for zlib, -15 for raw.
  explicit zlib_engine(int window_bits) {
    if (inflateInit2(&stream_, window_bits) != Z_OK) ready_ = false;
  }
  ~zlib_engine() override { inflateEnd(&stream_); }

  result step(const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
              std::size_t& out_left) override {
    if (!ready_) return result::error;
    // zlib counts in uInt; the caller's pieces are far below 4 GiB, but be exact anyway.
    const uInt in_now = static_cast<uInt>(std::min<std::size_t>(in_left, UINT32_MAX));
    const uInt out_now = static_cast<uInt>(std::min<std::size_t>(out_left, UINT32_MAX));
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = in_now;
    stream_.next_out = out;
    stream_.avail_out = out_now;
    const int code = inflate(&stream_, Z_NO_FLUSH);
    in += in_now - stream_.avail_in;
    in_left -= in_now - stream_.avail_in;
    out += out_now - stream_.avail_out;
    out_left -= out_now - stream_.avail_out;
    if (code == Z_STREAM_END) return result::end;
    if (code == Z_OK || code == Z_BUF_ERROR) return result::progress;  // BUF: wants more
    return result::error;
  }

 private:
  z_stream stream_{};
  bool ready_ = true;
};

class brotli_engine final : public content_decoder::engine {
 public:
  brotli_engine() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~brotli_engine() override { BrotliDecoderDestroyInstance(state_); }

  result step(const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
              std::size_t& out_left) override {
    if (state_ == nullptr) return result::error;
    switch (BrotliDecoderDecompressStream(state_, &in_left, &in, &out_left, &out, nullptr)) {
      case BROTLI_DECODER_RESULT_SUCCESS: return result::end;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: return result::progress;
      case BROTLI_DECODER_RESULT_ERROR: break;
    }
    return result::error;
  }

 private:
  BrotliDecoderState* state_;
};

class zstd_engine final : public content_decoder::engine {
 public:
  zstd_engine() : stream_(ZSTD_createDStream()) {
    // Browsers take windows up to 8 MiB; a larger one would let one page hold that much
    // memory per connection, so such a body is passed on as received.
    if (stream_ != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax,
                                                                  max_window_log))) {
      ZSTD_freeDStream(stream_);
      stream_ = nullptr;
    }
  }
  ~zstd_engine() override { ZSTD_freeDStream(stream_); }

  result step(const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
              std::size_t& out_left) override {
    if (stream_ == nullptr) return result::error;
    // A frame's first byte goes in alone. Given a whole frame at once, the library checks
    // it in one pass, and a damaged frame could then be refused where the same bytes in
    // pieces are taken: how the body happened to arrive must not decide.
    ZSTD_inBuffer input{in, frame_start_ ? std::min<std::size_t>(in_left, 1) : in_left, 0};
    ZSTD_outBuffer output{out, out_left, 0};
    const std::size_t code = ZSTD_decompressStream(stream_, &output, &input);
    in += input.pos;
    in_left -= input.pos;
    out += output.pos;
    out_left -= output.pos;
    if (ZSTD_isError(code)) return result::error;
    if (input.pos > 0) frame_start_ = false;
    if (code == 0) frame_start_ = true;  // a frame ended and was flushed
    return code == 0 ? result::end : result::progress;
  }

  bool continues_after_end() const override { return true; }

 private:
  static constexpr int max_window_log = 23;
  ZSTD_DStream* stream_;
  bool frame_start_ = true;
};

/// A zlib stream begins with a method-8 header whose two bytes are a multiple of 31;
/// "deflate" bodies come both ways, and a raw stream rarely starts like that.
bool looks_zlib_wrapped(unsigned char first, unsigned char second) {
  return (first & 0x0f) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

/// Decoded size below which no body is taken for a bomb, whatever its ratio.
constexpr std::size_t bomb_floor = 1024 * 1024;

}  // namespace

content_decoder::content_decoder(content_coding coding, std::size_t output_limit)
    : coding_(coding),
      output_limit_(output_limit),
      scratch_(std::make_unique<std::uint8_t[]>(scratch_size)) {
  switch (coding) {
    case content_coding::gzip: engine_ = std::make_unique<zlib_engine>(16 + MAX_WBITS); break;
    case content_coding::br: engine_ = std::make_unique<brotli_engine>(); break;
    case content_coding::zstd: engine_ = std::make_unique<zstd_engine>(); break;
    case content_coding::deflate: break;  // made once the first two bytes tell the framing
    case content_coding::identity:
    case content_coding::unsupported:
      fail(status::corrupt, std::string("no decoder for ") + coding_name(coding));
      break;
  }
}

content_decoder::~content_decoder() = default;

content_decoder::status content_decoder::fail(status why, std::string reason) {
  state_ = why;
  reason_ = std::move(reason);
  return state_;
}

content_decoder::status content_decoder::feed(std::string_view input, std::string& output) {
  if (state_ == status::finished && !input.empty()) {
    if (!engine_->continues_after_end()) {
      return fail(status::corrupt, "bytes after the end of the compressed stream");
    }
    state_ = status::more;  // the next frame
  }
  if (state_ != status::more || input.empty()) return state_;

  if (!engine_) {
    // A deflate body: its first two bytes say whether a zlib header wraps it.
    const std::size_t wanted = std::min<std::size_t>(2 - deflate_head_.size(), input.size());
    deflate_head_ += input.substr(0, wanted);
    input.remove_prefix(wanted);
    if (deflate_head_.size() < 2) return state_;
    const bool wrapped = looks_zlib_wrapped(static_cast<unsigned char>(deflate_head_[0]),
                                            static_cast<unsigned char>(deflate_head_[1]));
    engine_ = std::make_unique<zlib_engine>(wrapped ? MAX_WBITS : -MAX_WBITS);
    const std::string head = std::move(deflate_head_);
    feed(head, output);
    return feed(input, output);  // also when the head alone ended the stream
  }

  auto in = reinterpret_cast<const std::uint8_t*>(input.data());
  std::size_t in_left = input.size();
  for (;;) {
    // One step into the scratch buffer, allowing one byte past the limit so that
    // passing it shows; only what was decoded is appended.
    const std::size_t room = std::min(scratch_size, output_limit_ - produced_ + 1);
    std::uint8_t* out = scratch_.get();
    std::size_t out_left = room;
    const std::size_t in_before = in_left;
    const auto result = engine_->step(in, in_left, out, out_left);
    output += std::string_view(reinterpret_cast<const char*>(scratch_.get()), room - out_left);
    consumed_ += in_before - in_left;
    produced_ += room - out_left;

    if (result == engine::result::error) {
      return fail(status::corrupt, std::string("not a valid ") + coding_name(coding_) + " stream");
    }
    if (produced_ > output_limit_) {
      return fail(status::too_big, "decoded page larger than " + std::to_string(output_limit_) +
                                       " bytes");
    }
    if (produced_ > bomb_floor && produced_ / bomb_ratio > consumed_) {
      return fail(status::bomb, "expands more than " + std::to_string(bomb_ratio) +
                                    " times (a decompression bomb)");
    }
    if (result == engine::result::end) {
      if (in_left == 0) {
        state_ = status::finished;
        return state_;
      }
      if (!engine_->continues_after_end()) {
        return fail(status::corrupt, "bytes after the end of the compressed stream");
      }
      continue;  // the next frame begins in this piece
    }
    // Done with this piece once the input is used up and the decoder had room to spare
    // (a full output may hide more decoded bytes still held inside it).
    if (in_left == 0 && out_left != 0) return state_;
    if (in_before == in_left && out_left == room) {
      return state_;  // no progress either way: the decoder needs more input
    }
  }
}
