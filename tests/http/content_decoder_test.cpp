// The content decoder against the encoders of zlib, brotli and zstd: every coding and framing,
// fed whole or in pieces, and each way a body can fail to decode.
#include "http/content_decoder.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include "support/compressed_bodies.hpp"

namespace {

using status = content_decoder::status;

/// A page of ordinary markup with widgets, `repeats` paragraphs long.
std::string sample_page(std::size_t repeats) {
  std::string page = "<html><body>\n";
  std::mt19937 random(7);
  for (std::size_t i = 0; i < repeats; ++i) {
    page += "<p>Paragraph " + std::to_string(random()) + " of the page.</p>\n";
    if (i % 7 == 0) page += "<iframe src=\"https://www.facebook.com/plugins/like.php\"></iframe>\n";
  }
  return page + "</body></html>\n";
}

struct decoded {
  status state;
  std::string text;
};

/// Feeds `body` in pieces of `piece` bytes (all at once when 0).
decoded decode(content_coding coding, const std::string& body, std::size_t piece = 0,
               std::size_t limit = 10 << 20) {
  content_decoder decoder(coding, limit);
  decoded out{status::more, {}};
  if (piece == 0) piece = body.size() + 1;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    out.state = decoder.feed(std::string_view(body).substr(at, piece), out.text);
    if (out.state != status::more && out.state != status::finished) break;
  }
  return out;
}

struct coding_case {
  const char* name;
  content_coding coding;
  deflate_framing framing;
  bool checksummed;
  bool frames_follow;  ///< bytes after the end may begin another stream (zstd frames)
};

class content_decoder_coding : public ::testing::TestWithParam<coding_case> {
 protected:
  std::string compress(const std::string& text) const {
    return compress_body(GetParam().coding, text, GetParam().framing);
  }
};

TEST_P(content_decoder_coding, decodes_whole_and_in_pieces_of_any_size) {
  const std::string page = sample_page(20000);  // about 800 KB: many decoder steps
  const std::string body = compress(page);
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                            std::size_t{1000}, std::size_t{8192}}) {
    const auto out = decode(GetParam().coding, body, piece);
    EXPECT_EQ(out.state, status::finished) << "piece " << piece;
    EXPECT_TRUE(out.text == page) << "piece " << piece;
  }
}

TEST_P(content_decoder_coding, a_cut_stream_never_reports_finished) {
  const std::string body = compress(sample_page(30));
  for (std::size_t cut = 0; cut < body.size(); ++cut) {
    const auto out = decode(GetParam().coding, body.substr(0, cut));
    EXPECT_NE(out.state, status::finished) << "cut at " << cut;
  }
}

TEST_P(content_decoder_coding, bytes_after_the_end_make_it_corrupt) {
  const std::string page = sample_page(50);
  const std::string body = compress(page);
  if (GetParam().frames_follow) {
    // A second frame decodes after the first, in the same piece or in a later one;
    // bytes that begin no frame are corrupt, and a frame cut short never finishes.
    for (std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
      const auto twice = decode(GetParam().coding, body + body, piece);
      EXPECT_EQ(twice.state, status::finished) << "piece " << piece;
      EXPECT_TRUE(twice.text == page + page) << "piece " << piece;
    }
    EXPECT_EQ(decode(GetParam().coding, body + "not a frame").state, status::corrupt);
    EXPECT_EQ(decode(GetParam().coding, body + body.substr(0, 10)).state, status::more);
    return;
  }
  EXPECT_EQ(decode(GetParam().coding, body + "x").state, status::corrupt);
  // An empty page: raw deflate ends within the two bytes that tell its framing.
  EXPECT_EQ(decode(GetParam().coding, compress("") + "x").state, status::corrupt);
  // Arriving in a later piece as well.
  content_decoder decoder(GetParam().coding, 10 << 20);
  std::string text;
  ASSERT_EQ(decoder.feed(body, text), status::finished);
  EXPECT_EQ(decoder.feed("\n", text), status::corrupt);
  EXPECT_FALSE(decoder.reason().empty());
}

TEST_P(content_decoder_coding, garbage_and_damaged_streams_are_corrupt) {
  EXPECT_EQ(decode(GetParam().coding, std::string(300, '\xff')).state, status::corrupt);
  EXPECT_EQ(decode(GetParam().coding, "<html>plain text sent as if compressed</html>").state,
            status::corrupt);
  // A changed byte in the middle: gzip and zlib carry a checksum that notices by the end;
  // raw deflate and brotli have none, but no damage may pass for the page itself.
  const std::string page = sample_page(2000);
  std::string body = compress(page);
  body[body.size() / 2] ^= 0x55;
  const auto out = decode(GetParam().coding, body);
  if (GetParam().checksummed) {
    EXPECT_NE(out.state, status::finished);
  }
  EXPECT_FALSE(out.state == status::finished && out.text == page);
}

TEST_P(content_decoder_coding, output_never_passes_the_limit) {
  const std::string page = sample_page(3000);
  const std::size_t limit = page.size() - 1;
  const auto out = decode(GetParam().coding, compress(page), 4096, limit);
  EXPECT_EQ(out.state, status::too_big);
  EXPECT_LE(out.text.size(), limit + 1);
  // Exactly at the limit is still fine.
  EXPECT_EQ(decode(GetParam().coding, compress(page), 4096, page.size()).state,
            status::finished);
}

INSTANTIATE_TEST_SUITE_P(
    codings, content_decoder_coding,
    ::testing::Values(
        coding_case{"gzip", content_coding::gzip, deflate_framing::zlib, true, false},
        coding_case{"deflate_zlib", content_coding::deflate, deflate_framing::zlib, true, false},
        coding_case{"deflate_raw", content_coding::deflate, deflate_framing::raw, false, false},
        coding_case{"br", content_coding::br, deflate_framing::zlib, false, false},
        coding_case{"zstd", content_coding::zstd, deflate_framing::zlib, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(content_decoder, bombs_stop_early_with_bounded_output) {
  const std::string zeros(64 << 20, '\0');
  // brotli packs 64 MiB of zeros into a few bytes: caught by its ratio at about 1 MiB.
  const auto br = decode(content_coding::br, compress_body(content_coding::br, zeros), 4096);
  EXPECT_EQ(br.state, status::bomb);
  EXPECT_LT(br.text.size(), std::size_t{2} << 20);
  const auto zstd = decode(content_coding::zstd, compress_body(content_coding::zstd, zeros), 4096);
  EXPECT_EQ(zstd.state, status::bomb);
  EXPECT_LT(zstd.text.size(), std::size_t{2} << 20);
  // gzip cannot pass about 1000 to 1: its bomb ends at the page limit.
  const auto gz = decode(content_coding::gzip, compress_body(content_coding::gzip, zeros), 4096);
  EXPECT_EQ(gz.state, status::too_big);
  EXPECT_LE(gz.text.size(), (std::size_t{10} << 20) + 1);
}

TEST(content_decoder, names_the_coding_of_a_content_encoding_value) {
  struct row {
    const char* value;
    content_coding coding;
  };
  for (const row& r : {row{"", content_coding::identity}, row{"identity", content_coding::identity},
                       row{"gzip", content_coding::gzip}, row{" GZIP ", content_coding::gzip},
                       row{"x-gzip", content_coding::gzip}, row{"deflate", content_coding::deflate},
                       row{"br", content_coding::br}, row{"Br", content_coding::br},
                       row{"gzip, br", content_coding::unsupported},
                       row{"gzip,gzip", content_coding::unsupported},
                       row{"compress", content_coding::unsupported},
                       row{"zstd", content_coding::zstd}, row{" ZSTD", content_coding::zstd},
                       row{"zstd, gzip", content_coding::unsupported}}) {
    EXPECT_EQ(coding_of(r.value), r.coding) << '"' << r.value << '"';
  }
}

/// `text` as one zstd frame that asks for a window of 2^`window_log` bytes: written as a
/// stream of unknown size, so the encoder cannot shrink the window to fit the text.
std::string zstd_with_window(const std::string& text, int window_log) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(text.size()) + 1024, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{text.data(), text.size(), 0};
  ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
  while (ZSTD_compressStream2(context, &output, &input, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  out.resize(output.pos);
  return out;
}

TEST(content_decoder, zstd_windows_past_8_mib_are_refused) {
  const std::string page = sample_page(300);
  const auto fits = decode(content_coding::zstd, zstd_with_window(page, 23));
  EXPECT_EQ(fits.state, status::finished);
  EXPECT_TRUE(fits.text == page);
  const auto too_wide = decode(content_coding::zstd, zstd_with_window(page, 24));
  EXPECT_EQ(too_wide.state, status::corrupt);
  EXPECT_TRUE(too_wide.text.empty());
}

TEST(content_decoder, a_damaged_zstd_frame_is_judged_alike_whole_and_in_pieces) {
  // Found by the fuzzer: an empty page's frame with one header byte changed was refused
  // when it came whole and taken when it came in small pieces.
  std::string body = compress_body(content_coding::zstd, "", deflate_framing::zlib);
  ASSERT_GT(body.size(), 5u);
  body[5] = static_cast<char>(body[5] ^ 0xbb);
  const auto whole = decode(content_coding::zstd, body);
  for (std::size_t piece : {1, 2, 4, 5}) {
    const auto pieces = decode(content_coding::zstd, body, piece);
    EXPECT_EQ(pieces.state, whole.state) << piece;
    EXPECT_EQ(pieces.text, whole.text) << piece;
  }
}

TEST(content_decoder, a_decoder_for_no_coding_refuses_at_once) {
  std::string text;
  EXPECT_EQ(content_decoder(content_coding::unsupported, 100).feed("abc", text), status::corrupt);
  EXPECT_TRUE(text.empty());
}

}  // namespace
