// Compressed bodies: the decoder fed in random pieces must agree with one whole-buffer
// feed, never grow its output past the limit, and give back exactly what the encoder
// compressed when the stream is intact. Half the inputs are the fuzzer's bytes as they
// come, half the fuzzer's bytes compressed first, with one byte perhaps changed.

#include <vector>

#include "fuzz_support.hpp"
#include "http/content_decoder.hpp"
#include "support/compressed_bodies.hpp"

namespace {

constexpr std::size_t limit = 256 * 1024;

struct outcome {
  content_decoder::status status = content_decoder::status::more;
  std::string text;
};

outcome decode_in_pieces(content_coding coding, const std::string& body,
                         const std::vector<std::size_t>& cuts) {
  outcome result;
  content_decoder decoder(coding, limit);
  std::size_t at = 0;
  for (std::size_t i = 0; at < body.size(); ++i) {
    const std::size_t left = body.size() - at;
    const std::size_t piece = i < cuts.size() ? std::min(cuts[i], left) : left;
    result.status = decoder.feed(std::string_view(body).substr(at, piece), result.text);
    fuzz::check(result.text.size() <= limit + 1, "output past the limit");
    at += piece;
  }
  result.status = decoder.state();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input_reader input(data, size);
  const std::uint8_t mode = input.byte();
  static constexpr content_coding codings[] = {content_coding::gzip, content_coding::deflate,
                                               content_coding::br, content_coding::zstd};
  const content_coding coding = codings[mode % 4];
  const bool compress_first = (mode & 0x10) != 0;
  const std::size_t damage_at = input.byte() | (input.byte() << 8);
  const std::uint8_t damage = input.byte();
  std::vector<std::size_t> cuts(input.byte() % 16);
  for (std::size_t& cut : cuts) cut = input.byte() % 64;
  const std::string text = input.rest();

  std::string body = text;
  if (compress_first) {
    body = compress_body(coding, text, mode & 0x20 ? deflate_framing::raw : deflate_framing::zlib);
    if (damage != 0 && !body.empty()) body[damage_at % body.size()] ^= static_cast<char>(damage);
  }

  const outcome whole = decode_in_pieces(coding, body, {});
  const outcome pieces = decode_in_pieces(coding, body, cuts);
  fuzz::check(pieces.status == whole.status, "pieces ended in a different state");
  if (whole.status == content_decoder::status::finished ||
      whole.status == content_decoder::status::more) {
    fuzz::check(pieces.text == whole.text, "pieces decoded different bytes");
  }
  if (compress_first && damage == 0 && text.size() <= limit) {
    fuzz::check(whole.status == content_decoder::status::finished, "intact stream not finished");
    fuzz::check(whole.text == text, "intact stream decoded to other bytes");
  }
  return 0;
}
