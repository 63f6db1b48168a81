/*
 * Checks chunked_decoder, which takes HTTP chunked framing in pieces through feed. Each call
 * returns how many bytes it consumed and, when given a string, appends the chunk data to it.
 * status() reports in_progress, done or failed. Every row of the table is fed whole, then fed cut
 * at every pair of points, and each split must give the same status, consumed count and payload as
 * the whole feed. The other tests cover feeding after done or failed, reset, and feeding without a
 * payload string.
 */
#include "http/chunked_decoder.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using state = chunked_decoder::state;

struct feed_result {
  state status;
  std::size_t consumed;
  std::string payload;
};

// A single feed call on a fresh decoder, used as the reference for each split.
feed_result feed_whole(const std::string& input) {
  chunked_decoder decoder;
  feed_result result{state::in_progress, 0, ""};
  result.consumed = decoder.feed(input.data(), input.size(), &result.payload);
  result.status = decoder.status();
  return result;
}

/// Feeds `input` in pieces cut at the given points, the way reads hand it over.
feed_result feed_split(const std::string& input, std::size_t first_cut, std::size_t second_cut) {
  chunked_decoder decoder;
  feed_result result{state::in_progress, 0, ""};
  // When first_cut equals second_cut, or a cut sits at 0 or at the end, a piece is empty, so the
  // decoder must accept zero-length feeds without changing state.
  const std::size_t cuts[] = {0, first_cut, second_cut, input.size()};
  for (std::size_t i = 0; i + 1 < 4; ++i) {
    const std::size_t length = cuts[i + 1] - cuts[i];
    const std::size_t used = decoder.feed(input.data() + cuts[i], length, &result.payload);
    result.consumed += used;
    if (used < length) break;  // the decoder stopped: at the end or on bad framing
  }
  result.status = decoder.status();
  return result;
}

/// Stands for "the whole input" in the table below.
constexpr std::size_t all = static_cast<std::size_t>(-1);

struct framing_case {
  const char* name;
  std::string input;
  state status;
  std::size_t consumed;
  std::string payload;
};

// The consumed counts show where the decoder stops. "stops at the end" consumes 11 = 3 + 3 + 3 + 2
// bytes and leaves the next response unread. In "64-bit overflow" the 17th hex digit is refused
// after 16 are taken. In "largest size is fine" 16 + 2 + 2 = 20 bytes are consumed. In "data too
// long" the 3 bytes of "2\r\n" plus "ab" give 5, and the decoder fails at "c" where CR LF should
// come. A failure is not counted as consumed.
const framing_case cases[] = {
    {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", state::done, all, "hello world"},
    {"hex sizes in both cases", "a\r\n0123456789\r\nA\r\nabcdefghij\r\n0\r\n\r\n", state::done, all,
     "0123456789abcdefghij"},
    {"extensions and blanks", "3 ;x=1\r\nabc\r\n0;last\r\n\r\n", state::done, all, "abc"},
    {"trailers", "2\r\nhi\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", state::done, all, "hi"},
    {"stops at the end", "1\r\nz\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", state::done, 11, "z"},
    {"data holds CR LF", "4\r\n\r\n\r\n\r\n0\r\n\r\n", state::done, all, "\r\n\r\n"},
    {"leading zeros", "0000000000000000000003\r\nabc\r\n0\r\n\r\n", state::done, all, "abc"},
    {"incomplete data", "5\r\nhel", state::in_progress, 6, "hel"},
    {"incomplete trailers", "0\r\nX: 1\r\n", state::in_progress, 9, ""},
    {"empty input", "", state::in_progress, 0, ""},
    {"no hex digit", "\r\n", state::failed, 0, ""},
    {"letter as size", "g\r\n", state::failed, 0, ""},
    {"sign before size", "+5\r\nhello\r\n0\r\n\r\n", state::failed, 0, ""},
    {"64-bit overflow", "10000000000000000\r\n", state::failed, 16, ""},
    {"largest size is fine", "ffffffffffffffff\r\nab", state::in_progress, 20, "ab"},
    {"bare LF after size", "5\nhello\r\n0\r\n\r\n", state::failed, 1, ""},
    {"bare CR after size", "5\rhello\r\n0\r\n\r\n", state::failed, 2, ""},
    {"bare LF in extension", "5;a\nb\r\n", state::failed, 3, ""},
    {"data too long", "2\r\nabc\r\n0\r\n\r\n", state::failed, 5, "ab"},
    {"LF only after data", "2\r\nab\n0\r\n\r\n", state::failed, 5, "ab"},
    {"CR only after data", "2\r\nab\r0\r\n\r\n", state::failed, 6, "ab"},
    {"bare LF in trailer", "0\r\nX: 1\nY: 2\r\n\r\n", state::failed, 7, ""},
    {"bare CR in trailer", "0\r\nX: 1\rY: 2\r\n\r\n", state::failed, 8, ""},
    {"bare LF as last line", "0\r\n\n", state::failed, 3, ""},
    {"bare CR as last line", "0\r\n\rX", state::failed, 4, ""},
    {"garbage in size", "5x\r\nhello\r\n", state::failed, 1, ""},
};

TEST(ChunkedDecoder, WholeBufferFraming) {
  for (const framing_case& c : cases) {
    const feed_result result = feed_whole(c.input);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.consumed, c.consumed == all ? c.input.size() : c.consumed) << c.name;
    EXPECT_EQ(result.payload, c.payload) << c.name;
  }
}

// Tries every pair of cuts with first <= second, so an input of n bytes yields (n+1)(n+2)/2
// splits. ASSERT stops at the first split that differs, avoiding a flood of failures.
TEST(ChunkedDecoder, EverySplitGivesTheWholeBufferResult) {
  for (const framing_case& c : cases) {
    const feed_result whole = feed_whole(c.input);
    for (std::size_t first = 0; first <= c.input.size(); ++first) {
      for (std::size_t second = first; second <= c.input.size(); ++second) {
        const feed_result split = feed_split(c.input, first, second);
        ASSERT_EQ(split.status, whole.status) << c.name << " cut at " << first << "," << second;
        ASSERT_EQ(split.consumed, whole.consumed) << c.name << " cut at " << first << "," << second;
        ASSERT_EQ(split.payload, whole.payload) << c.name << " cut at " << first << "," << second;
      }
    }
  }
}

// A failure on the very first byte consumes 0, and once the decoder is done or failed, later feeds
// consume nothing and keep the status.
TEST(ChunkedDecoder, ConsumesNothingOnceFinished) {
  const std::string message = "1\r\na\r\n0\r\n\r\n";
  chunked_decoder decoder;
  EXPECT_EQ(decoder.feed(message.data(), message.size()), message.size());
  EXPECT_TRUE(decoder.done());
  EXPECT_EQ(decoder.feed(message.data(), message.size()), 0u);

  chunked_decoder broken;
  EXPECT_EQ(broken.feed("x", 1), 0u);
  EXPECT_TRUE(broken.failed());
  EXPECT_EQ(broken.feed(message.data(), message.size()), 0u);
  EXPECT_TRUE(broken.failed());
}

// reset clears a failed state, so the same object can decode a fresh message from the start.
TEST(ChunkedDecoder, ResetStartsANewMessage) {
  chunked_decoder decoder;
  decoder.feed("zz", 2);
  ASSERT_TRUE(decoder.failed());
  decoder.reset();
  EXPECT_EQ(decoder.status(), state::in_progress);
  std::string payload;
  const std::string message = "3\r\nabc\r\n0\r\n\r\n";
  EXPECT_EQ(decoder.feed(message.data(), message.size(), &payload), message.size());
  EXPECT_TRUE(decoder.done());
  EXPECT_EQ(payload, "abc");
}

// Leaving out the payload argument must not change how the framing is consumed or when done is
// reached.
TEST(ChunkedDecoder, WithoutPayloadOnlyTracksFraming) {
  const std::string message = "3\r\nabc\r\n0\r\n\r\n";
  chunked_decoder decoder;
  EXPECT_EQ(decoder.feed(message.data(), message.size()), message.size());
  EXPECT_TRUE(decoder.done());
}

}  // namespace
