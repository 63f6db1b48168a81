/*
 * Tests headers_map, the head container that parse fills from raw bytes and to_string writes back
 * out. parse takes the first line, then one header per line up to the blank line, and trims each
 * value. It logs every bad line and returns false if any line was bad or the terminator is
 * missing, yet still keeps the good lines. Lookup ignores the case of names and returns the first
 * value. Output always uses CRLF and sorts names by byte value. The map can be reused, copied,
 * cleared, or edited with add, set and remove.
 */
#include "http/headers_map.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "support/log_capture.hpp"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const std::string crlf = "\r\n";

TEST(HeadersMapParse, RequestLineOnlyHead) {
  headers_map head;
  EXPECT_TRUE(head.parse("GET / HTTP/1.1\r\n\r\n", crlf));
  EXPECT_EQ(head.first_line(), "GET / HTTP/1.1");
  EXPECT_THAT(head.headers(), IsEmpty());
}

// Without the blank line the parse fails quietly: the first line is kept, no header line is stored
// and nothing is logged.
TEST(HeadersMapParse, MissingTerminatorStillSetsFirstLine) {
  log_capture log;
  headers_map head;
  EXPECT_FALSE(head.parse("GET / HTTP/1.1\r\nHost: h\r\n", crlf));
  EXPECT_EQ(head.first_line(), "GET / HTTP/1.1");
  EXPECT_FALSE(head.has_header("Host"));
  EXPECT_THAT(log.entries(), IsEmpty());
}

// With \n as the line end the head parses the same way, and names are found in any case.
TEST(HeadersMapParse, BareLineFeedHeads) {
  headers_map head;
  EXPECT_TRUE(head.parse("HTTP/1.0 200 OK\nA: 1\nB: 2\n\n", "\n"));
  EXPECT_EQ(head.first_line(), "HTTP/1.0 200 OK");
  EXPECT_EQ(head.get_header("a"), "1");
  EXPECT_EQ(head.get_header("b"), "2");
}

// A second parse starts from nothing, so to_string shows only the new head.
TEST(HeadersMapParse, ReparseReplacesEverything) {
  headers_map head;
  ASSERT_TRUE(head.parse("X\r\nOld: 1\r\n\r\n", crlf));
  ASSERT_TRUE(head.parse("Y\r\nNew: 2\r\n\r\n", crlf));
  EXPECT_EQ(head.first_line(), "Y");
  EXPECT_FALSE(head.has_header("Old"));
  EXPECT_EQ(head.to_string(), "Y\r\nNew: 2\r\n\r\n");
}

// A map keeps the storage of earlier heads for the next one: nothing of an earlier head
// may show through, whatever the order of heads of different shapes.
TEST(HeadersMapParse, ReusedMapAgreesWithFreshOne) {
  // The heads differ in shape: repeated names in mixed case, a long name, no headers at all, and a
  // duplicated Content-Length. A reused map therefore meets storage left by a larger or a smaller
  // head.
  const std::vector<std::string> heads = {
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nContent-Length: 12\r\n"
      "X-A-Rather-Long-Header-Name-That-Does-Not-Fit-In-A-Short-String: long value here\r\n"
      "Server: origin\r\nVary: Accept-Encoding\r\n\r\n",
      "HTTP/1.1 204 No Content\r\n\r\n",
      "HTTP/1.1 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\nVary: x\r\n\r\n",
      "HTTP/1.1 200 OK\r\nB: 2\r\nA: 1\r\nb: 3\r\n\r\n",
  };
  headers_map reused;
  // Two rounds, so that every head also follows the last head of the previous round.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : heads) {
      headers_map fresh;
      const bool fresh_ok = fresh.parse(text, crlf);
      EXPECT_EQ(reused.parse(text, crlf), fresh_ok) << text;
      EXPECT_EQ(reused.to_string(), fresh.to_string()) << text;
      for (const char* name : {"set-cookie", "Content-Length", "server", "vary", "a", "B"}) {
        EXPECT_EQ(reused.has_header(name), fresh.has_header(name)) << name << " in " << text;
        EXPECT_EQ(reused.get_header(name), fresh.get_header(name)) << name << " in " << text;
      }
      // A copy of the reused map must write out the same text as the fresh map.
      const headers_map copy = reused;
      EXPECT_EQ(copy.to_string(), fresh.to_string());
    }
  }
}

struct value_case {
  const char* line;
  const char* value;
};

class HeaderValueSpacing : public ::testing::TestWithParam<value_case> {};

TEST_P(HeaderValueSpacing, StoresTrimmedValue) {
  headers_map head;
  // Only spaces and tabs around the value are removed; a colon inside the value, as before a port,
  // stays.
  ASSERT_TRUE(head.parse(std::string("GET / HTTP/1.1\r\n") + GetParam().line + "\r\n\r\n", crlf));
  EXPECT_EQ(head.get_header("Host"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderValueSpacing,
                         ::testing::Values(value_case{"Host:h.example", "h.example"},
                                           value_case{"Host:  h.example ", "h.example"},
                                           value_case{"Host: h.example:8080", "h.example:8080"},
                                           value_case{"Host: x", "x"},
                                           value_case{"Host:\tv\t", "v"}));

TEST(HeadersMapParse, ShortLinesAreRejectedAndGoodLinesKept) {
  // Each bad line is logged on its own; the good line after them is still stored.
  log_capture log;
  headers_map head;
  // An empty value, with or without a space after the colon, the three-character C:x, and a line
  // with no colon each fail on their own line.
  EXPECT_FALSE(head.parse("GET / HTTP/1.1\r\nA:\r\nB: \r\nC:x\r\nno colon\r\nGood: yes\r\n\r\n",
                          crlf));
  EXPECT_THAT(log.messages(), ElementsAre("Could not parse header line: A:",
                                          "Could not parse header line: B: ",
                                          "Could not parse header line: C:x",
                                          "Could not parse header line: no colon"));
  for (const auto& line : log.entries()) EXPECT_EQ(line.level, quarn::error);
  EXPECT_EQ(head.get_header("Good"), "yes");
  // A rejected line stores nothing, so A is absent even though its name was readable.
  EXPECT_FALSE(head.has_header("A"));
  EXPECT_FALSE(head.has_header("C"));
}

TEST(HeadersMapParse, NameKeepsSpacesBeforeColon) {
  headers_map head;
  // The name is everything before the colon, spaces included, so Host followed by a space is a
  // different name from Host.
  ASSERT_TRUE(head.parse("X\r\nHost : h\r\n\r\n", crlf));
  EXPECT_FALSE(head.has_header("Host"));
  EXPECT_EQ(head.get_header("Host "), "h");
}

TEST(HeadersMapParse, LineBreakInsideLineIsRejected) {
  // Written out again, the bare LF would start a header the sender never sent.
  log_capture log;
  headers_map head;
  // A bare LF inside a CRLF head stays part of its line, so the whole A: 1 and Evil: 2 line is
  // rejected while B after it is kept.
  EXPECT_FALSE(head.parse("X\r\nA: 1\nEvil: 2\r\nB: 3\r\n\r\n", crlf));
  EXPECT_FALSE(head.has_header("A"));
  EXPECT_FALSE(head.has_header("Evil"));
  EXPECT_EQ(head.get_header("B"), "3");
  EXPECT_EQ(head.to_string().find("Evil"), std::string::npos);
  EXPECT_THAT(log.messages(), ElementsAre("Could not parse header line: A: 1\nEvil: 2"));
}

// Whatever way a credential's line is broken, its value never reaches the log; the
// line keeps its form, so the log still says what was wrong with it.
TEST(HeadersMapParse, CredentialsInBadLinesAreNotLogged) {
  log_capture log;
  headers_map head;
  // Values of Authorization, Proxy-Authorization, Cookie and Set-Cookie become [redacted]. The
  // name matches in any case, and the value may follow a colon or only a space. A CR or LF inside
  // the value keeps its place between redacted parts, and a Set-Cookie after a bare LF is redacted
  // too. An empty value and other headers are logged as they stand.
  EXPECT_FALSE(head.parse("X\r\n"
                          "Authorization: Bearer s3cret\rtoken\r\n"
                          "proxy-authorization: Basic c2VjcmV0\nX-Other: fine\r\n"
                          "Cookie:s\r\n"
                          "COOKIE session=s3cret\r\n"
                          "X-Forwarded: a\nSet-Cookie: id=s3cret\r\n"
                          "Set-Cookie : \r\n"
                          "Other:x\r\n\r\n",
                          crlf));
  EXPECT_THAT(log.messages(),
              ElementsAre("Could not parse header line: Authorization: [redacted]\r[redacted]",
                          "Could not parse header line: proxy-authorization: [redacted]\n[redacted]",
                          "Could not parse header line: Cookie:[redacted]",
                          "Could not parse header line: COOKIE [redacted]",
                          "Could not parse header line: X-Forwarded: a\nSet-Cookie: [redacted]",
                          "Could not parse header line: Set-Cookie : ",
                          "Could not parse header line: Other:x"));
}

TEST(HeadersMapParse, OddBuffersStayInBounds) {
  log_capture log;
  const std::string cases[] = {
      "",
      "\r\n",
      "\r\n\r\n",
      "\n\n",
      "X\r\nA:",
      "X\r\nA:\r\n\r\n",
      "X\r\n:\r\n\r\n",
      std::string("X\r\nA\0: \0\0\r\n\r\n", 13),
      std::string("\0\0\0", 3),
      "\r\n\r\n\r\n\r\n",
      "X\n\r\n\r\n",
  };
  for (const std::string& buffer : cases) {
    for (const char* eol : {"\r\n", "\n"}) {
      headers_map head;
      // The buffers have no first line, no terminator, a lone colon or embedded NUL bytes; the
      // test only needs parse and to_string to return, for both line ends, whatever parse reports.
      head.parse(buffer, eol);  // must neither crash nor read outside the buffer
      head.to_string();
    }
  }
  headers_map head;
  // A head made only of CRLF CRLF parses, with an empty first line.
  EXPECT_TRUE(head.parse("\r\n\r\n", crlf));
  EXPECT_EQ(head.first_line(), "");
  // The length of 12 keeps the NUL byte inside the string (3 + 7 + 2 bytes); it is an ordinary
  // value byte and does not end the value.
  EXPECT_TRUE(head.parse(std::string("X\r\nA: \0b\r\n\r\n", 12), crlf));
  EXPECT_EQ(head.get_header("A"), std::string("\0b", 2));
}

TEST(HeadersMapParse, ConflictingContentLengthsAreRefused) {
  log_capture log;
  headers_map head;
  // Two Content-Length lines with different values fail the parse, since they would frame the body
  // in two ways.
  EXPECT_FALSE(head.parse("X\r\nContent-Length: 5\r\ncontent-length: 50\r\n\r\n", crlf));
  EXPECT_THAT(log.messages(), ElementsAre("Conflicting Content-Length values: 5 and 50"));
  // The same value twice frames the body the same way for everyone.
  EXPECT_TRUE(head.parse("X\r\nContent-Length: 5\r\nContent-Length:  5\r\n\r\n", crlf));
  // The second value has two spaces but equals the first once trimmed, so the parse succeeds and
  // the length is 5.
  EXPECT_EQ(head.content_length(), 5u);
}

TEST(HeadersMapLookup, FirstValueWinsAcrossSpellings) {
  headers_map head;
  // Lookup matches any spelling of the name and returns the first value in arrival order.
  ASSERT_TRUE(head.parse("X\r\nAccept: one\r\naccept: two\r\nAccept: three\r\n\r\n", crlf));
  EXPECT_EQ(head.get_header("ACCEPT"), "one");
  EXPECT_TRUE(head.has_header("aCcEpT"));
  EXPECT_EQ(head.get_header("missing"), "");
  EXPECT_FALSE(head.has_header("missing"));
}

TEST(HeadersMapSerialise, SortedByNameWithRepeatsInArrivalOrder) {
  headers_map head;
  ASSERT_TRUE(head.parse("HTTP/1.1 200 OK\n"
                         "User-Agent: ua\nSet-Cookie: a=1\nHost: h\naccept: lower\n"
                         "Set-Cookie: b=2\nAccept: upper\n\n",
                         "\n"));
  // The output uses CRLF even for an LF head. Names sort by byte value, so Accept comes first and
  // accept last, with upper case before lower case. The two Set-Cookie lines keep their arrival
  // order.
  EXPECT_EQ(head.to_string(),
            "HTTP/1.1 200 OK\r\n"
            "Accept: upper\r\n"
            "Host: h\r\n"
            "Set-Cookie: a=1\r\n"
            "Set-Cookie: b=2\r\n"
            "User-Agent: ua\r\n"
            "accept: lower\r\n"
            "\r\n");
  EXPECT_EQ(head.get_header("Set-Cookie"), "a=1");
}

TEST(HeadersMapEdit, AddHeaderTrimsAndKeepsFirstForLookup) {
  headers_map head;
  // add_header trims its value and appends even when the name is already present; lookup still
  // finds the first value.
  head.add_header("Host", "  h  ");
  head.add_header("host", "other");
  EXPECT_EQ(head.get_header("HOST"), "h");
  // With no first line set, the output begins with an empty line.
  EXPECT_EQ(head.to_string(), "\r\nHost: h\r\nhost: other\r\n\r\n");
}

TEST(HeadersMapEdit, RemoveHeaderDropsEverySpelling) {
  headers_map head;
  ASSERT_TRUE(head.parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                         "transfer-encoding: chunked\r\nTRANSFER-ENCODING: x\r\nVia: v\r\n\r\n",
                         crlf));
  // remove_header drops every line of the name in any spelling, whatever its value.
  head.remove_header("Transfer-Encoding");
  EXPECT_FALSE(head.has_header("transfer-encoding"));
  EXPECT_EQ(head.to_string(), "HTTP/1.1 200 OK\r\nVia: v\r\n\r\n");
  head.remove_header("absent");  // harmless
  EXPECT_EQ(head.get_header("Via"), "v");
}

TEST(HeadersMapEdit, SetHeaderReplacesAllLinesWithGivenSpelling) {
  headers_map head;
  ASSERT_TRUE(head.parse("X\r\nContent-Length: 10\r\nZ: z\r\n\r\n", crlf));
  // set_header removes every line of the name and adds one with the given spelling, which now
  // sorts after Z because lower case follows upper case.
  head.set_header("content-length", "42");
  EXPECT_EQ(head.get_header("Content-Length"), "42");
  EXPECT_EQ(head.to_string(), "X\r\nZ: z\r\ncontent-length: 42\r\n\r\n");
  // Unlike add_header and parse, set_header stores its value untrimmed.
  head.set_header("Z", " untrimmed ");
  EXPECT_EQ(head.get_header("z"), " untrimmed ");
}

TEST(HeadersMapFlags, ExpectContinueIsAnExactValue) {
  struct flag_case {
    const char* header;
    bool expects;
  } cases[] = {
      {"Expect: 100-continue", true},
      {"Expect: 100-Continue", false},
      {"EXPECT:  100-continue ", true},
      {"Expect: 100-continue, x", false},
  };
  for (const auto& c : cases) {
    headers_map head;
    // expects_continue is true only for 100-continue in lower case once trimmed. Another case or
    // an extra list item makes it false, while the header name matches in any case.
    ASSERT_TRUE(head.parse(std::string("X\r\n") + c.header + "\r\n\r\n", crlf)) << c.header;
    EXPECT_EQ(head.expects_continue(), c.expects) << c.header;
  }
}

TEST(HeadersMapContentLength, ConvertsSixtyFourBitValues) {
  // Values up to 2^64 - 1 convert, so lengths past 32 bits are not cut short; spaces around the
  // number are allowed.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 0},
      {"  1234 ", 1234},
      {"2147483648", 2147483648ull},
      {"4294967296", 4294967296ull},
      {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& [text, expected] : cases) {
    headers_map head;
    head.add_header("Content-Length", text);
    EXPECT_EQ(head.content_length(), expected) << text;
  }
}

TEST(HeadersMapContentLength, RejectsMissingAndMalformedValues) {
  headers_map absent;
  EXPECT_THROW(absent.content_length(), boost::bad_lexical_cast);
  // Trailing letters, a sign, an inner space, hex, or a value one past 2^64 - 1 each throw
  // bad_lexical_cast instead of giving a number, as a missing header does.
  for (const char* text : {"12abc", "-1", "+5", "1 2", "0x10", "18446744073709551616", "abc"}) {
    headers_map head;
    head.add_header("Content-Length", text);
    EXPECT_THROW(head.content_length(), boost::bad_lexical_cast) << text;
  }
}

TEST(HeadersMapClear, EmptiesEverything) {
  headers_map head;
  ASSERT_TRUE(head.parse("X\r\nA: 1\r\n\r\n", crlf));
  // After clear, to_string writes only an empty first line and the terminator.
  head.clear();
  EXPECT_EQ(head.first_line(), "");
  EXPECT_FALSE(head.has_header("A"));
  EXPECT_EQ(head.to_string(), "\r\n\r\n");
}

}  // namespace
