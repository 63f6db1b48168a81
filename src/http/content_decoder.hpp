#pragma once
// Undoing a response's Content-Encoding as its body arrives, so that a compressed page
// chosen for filtering can be filtered. zlib undoes gzip and deflate, Debian's brotli
// library undoes br and its zstd library zstd; this file only drives them and bounds
// what they may produce.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/// The content codings the proxy can undo.
enum class content_coding { identity, gzip, deflate, br, zstd, unsupported };

/// The coding a Content-Encoding value names: identity when the value is empty or
/// "identity"; unsupported for an unknown name and for stacked codings ("gzip, br"),
/// which are rare enough that such a page is better passed on as received.
content_coding coding_of(std::string_view content_encoding);

/// The name a coding is written with in a Content-Encoding value (for log lines).
const char* coding_name(content_coding coding);

/// The codings of an Accept-Encoding value that the proxy can undo, as a value to send
/// upstream ("gzip, deflate, br, zstd" or a part of it; empty when none is left). A
/// coding the browser refuses (q=0) is left out, and "*" stands for all four.
std::string decodable_codings(std::string_view accept_encoding);

/// Decodes one coded body fed in pieces of any size, appending the decoded bytes to
/// an output string and never letting it grow past a limit.
class content_decoder {
 public:
  enum class status {
    more,      ///< fine so far; the coded stream has not ended yet
    finished,  ///< the coded stream ended with the last byte fed (zstd: a frame did, and
               ///< another may follow)
    corrupt,   ///< the bytes are not one stream of this coding (bytes after its end included)
    too_big,   ///< the decoded body would pass the limit
    bomb,      ///< the bytes expand far beyond what any real page does
  };

  /// Decoded bytes per coded byte past which a body is taken for a decompression bomb
  /// (deflate cannot pass 1032; real pages compress 5 to 20 times, brotli and zstd bombs
  /// millions).
  static constexpr std::size_t bomb_ratio = 2000;

  /// `coding` is gzip, deflate (zlib-wrapped or raw, told apart by its first bytes), br
  /// or zstd (one frame or several back to back, each window at most 8 MiB, as browsers
  /// accept them); `output_limit` bounds the decoded size.
  content_decoder(content_coding coding, std::size_t output_limit);
  ~content_decoder();
  content_decoder(const content_decoder&) = delete;
  content_decoder& operator=(const content_decoder&) = delete;

  /// Decodes `input`, appending to `output`. Once it has returned anything but `more`
  /// (or `finished` for zstd, whose next frame may follow), later calls return the same
  /// and change nothing.
  status feed(std::string_view input, std::string& output);

  /// What the last call returned (`more` before the first).
  status state() const { return state_; }

  /// A few words on why decoding stopped, for a log line (empty while all is well).
  const std::string& reason() const { return reason_; }

  /// The library doing the decoding (defined beside the decoder).
  class engine;

 private:
  status fail(status why, std::string reason);

  /// Decoded bytes one step may write: a page takes few steps, a piece little memory.
  static constexpr std::size_t scratch_size = 32 * 1024;

  std::unique_ptr<engine> engine_;
  const content_coding coding_;
  const std::size_t output_limit_;
  std::size_t consumed_ = 0;  ///< coded bytes taken so far
  std::size_t produced_ = 0;  ///< decoded bytes appended so far
  status state_ = status::more;
  std::string reason_;
  /// Where each step decodes to before its bytes are appended to the output.
  std::unique_ptr<std::uint8_t[]> scratch_;
  /// The first byte of a deflate body, held until the second tells its framing.
  std::string deflate_head_;
};
