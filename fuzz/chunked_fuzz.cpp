// Chunked bodies: the decoder fed in random pieces must agree with one whole-buffer
// feed, and a decoded payload framed again decodes to itself.

#include <vector>

#include "fuzz_support.hpp"
#include "http/chunked_decoder.hpp"

namespace {

// What one decode run leaves behind: the bytes the decoder took, its final state and the payload
// it wrote. Two runs over the same body are compared on all three.
struct outcome {
  std::size_t consumed = 0;
  chunked_decoder::state status = chunked_decoder::state::in_progress;
  std::string payload;
};

// Feeds `body` in pieces sized by `cuts` and then the rest in one feed, so empty `cuts` gives the
// single whole-buffer feed. The loop ends when the decoder takes less than it was given, finishes
// or fails, or the body runs out.
outcome decode_in_pieces(const std::string& body, const std::vector<std::size_t>& cuts) {
  outcome result;
  chunked_decoder decoder;
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t left = body.size() - at;
    // A cut of 0 feeds nothing for that step, and a cut longer than what is left is clamped to the
    // remaining bytes.
    const std::size_t piece = i < cuts.size() ? std::min(cuts[i], left) : left;
    const std::size_t used = decoder.feed(body.data() + at, piece, &result.payload);
    fuzz::check(used <= piece, "consumed more than fed");
    at += used;
    result.consumed += used;
    // Taking fewer bytes than offered is allowed only after the end: bytes that follow the
    // terminating chunk stay unread.
    if (used < piece) {
      fuzz::check(decoder.done() || decoder.failed(), "stopped early while in progress");
      break;
    }
    // Without the `at == body.size()` test, zero-length feeds would repeat forever once the cuts
    // run out, for example with an empty body.
    if (decoder.done() || decoder.failed() || at == body.size()) break;
  }
  result.status = decoder.status();
  // Once finished, further bytes are refused.
  if (decoder.done() || decoder.failed()) {
    // "0\r\n\r\n" is a complete last chunk, so a decoder that still took bytes here would be
    // reading past its own end.
    fuzz::check(decoder.feed("0\r\n\r\n", 5, &result.payload) == 0, "fed past the end");
  }
  return result;
}

// Rebuilds chunked framing with `chunk`-byte chunks and lowercase hex sizes. For example, 20 bytes
// with chunk 8 give chunks of 8, 8 and 4, then "0\r\n\r\n". `chunk` must be non-zero or the loop
// never advances.
std::string frame(const std::string& payload, std::size_t chunk) {
  static const char digits[] = "0123456789abcdef";
  std::string body;
  for (std::size_t at = 0; at < payload.size(); at += chunk) {
    const std::size_t n = std::min(chunk, payload.size() - at);
    std::string size;
    // `n` is at least 1, so the size string is never empty. For example, n = 26 gives 'a' and then
    // '1', which makes "1a".
    for (std::size_t v = n; v != 0; v >>= 4) size.insert(size.begin(), digits[v & 15]);
    body += size + "\r\n" + payload.substr(at, n) + "\r\n";
  }
  return body + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input_reader input(data, size);
  // Up to 7 cuts of 0 to 31 bytes each are read first, and every byte after them is the body.
  std::vector<std::size_t> cuts(input.byte() % 8);
  for (std::size_t& cut : cuts) cut = input.byte() % 32;
  const std::string body = input.rest();

  const outcome whole = decode_in_pieces(body, {});
  if (whole.status == chunked_decoder::state::in_progress) {
    fuzz::check(whole.consumed == body.size(), "in progress without taking every byte");
  }
  const outcome pieces = decode_in_pieces(body, cuts);
  fuzz::check(pieces.consumed == whole.consumed, "pieces consumed a different count");
  fuzz::check(pieces.status == whole.status, "pieces ended in a different state");
  fuzz::check(pieces.payload == whole.payload, "pieces decoded different bytes");

  if (whole.status == chunked_decoder::state::done) {
    fuzz::check(whole.payload.size() <= body.size(), "payload longer than its framing");
    // The chunk size is 1, 8, 15 and so on up to 50, depending on the cut count; 3 cuts give
    // 22-byte chunks.
    const outcome again = decode_in_pieces(frame(whole.payload, 1 + cuts.size() * 7), {});
    fuzz::check(again.status == chunked_decoder::state::done && again.payload == whole.payload,
                "framed payload does not decode to itself");
  }
  return 0;
}
