// Compressed pages in a session: a page chosen for filtering is decoded as it arrives,
// filtered and sent without its Content-Encoding; one that cannot be decoded whole goes
// out exactly as received, with one log line saying why.
#include <random>
#include <string>
#include <vector>

#include "filtering_fixture.hpp"
#include "support/compressed_bodies.hpp"

namespace {

using namespace std::chrono_literals;

/// The head of a 200 text/html response coded `coding`, with a length when `length`
/// is not npos, chunked when `chunked_body`.
std::string coded_head(const std::string& coding, std::size_t length, bool chunked_body = false) {
  // Every head is a 200 text/html with the given coding. A chunked head ignores `length`, and npos
  // leaves out both framing headers, so the body ends when the server closes.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " + coding + "\r\n";
  if (chunked_body) return head + "Transfer-Encoding: chunked\r\n\r\n";
  if (length != std::string::npos) head += "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "\r\n";
}

/// `body` cut into pieces of `size` bytes.
std::vector<std::string> pieces_of(const std::string& body, std::size_t size) {
  std::vector<std::string> pieces;
  // The last piece may be shorter: a 50-byte body cut by 23 gives 23, 23 and 4 bytes. An empty
  // body gives no pieces.
  for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
  return pieces;
}

// A regex for the start of the log line: a bracketed number, the fixed text, and anything in
// parentheses. Callers append ".*" to match any reason, or a pattern for one reason.
const std::string sent_as_received = "\\[\\d+\\]Compressed page sent as received, not filtered \\(.*\\): ";

TEST_F(session_filtering_test, compressed_page_is_decoded_filtered_and_sent_without_its_coding) {
  const std::string gz = compress_body(content_coding::gzip, widget_page);
  // The head goes as its own first read, followed by the compressed body in 23-byte reads, so the
  // decoder is fed a little at a time.
  std::vector<std::string> many_reads = pieces_of(gz, 23);
  many_reads.insert(many_reads.begin(), coded_head("gzip", gz.size()));
  struct coded_case {
    const char* name;
    std::vector<std::string> pieces;
    bool kept;
  };
  const std::string zlib = compress_body(content_coding::deflate, widget_page, deflate_framing::zlib);
  const std::string raw = compress_body(content_coding::deflate, widget_page, deflate_framing::raw);
  const std::string br = compress_body(content_coding::br, widget_page);
  const std::string zstd = compress_body(content_coding::zstd, widget_page);
  // `kept` tells the origin to keep its connection because the body's end is known from its
  // framing. The last case ends the body by closing, so no second request follows it.
  const coded_case cases[] = {
      {"gzip", {coded_head("gzip", gz.size()) + gz}, true},
      {"x-gzip, in capitals", {coded_head("X-GZIP", gz.size()) + gz}, true},
      {"deflate in a zlib wrapper", {coded_head("deflate", zlib.size()) + zlib}, true},
      {"raw deflate", {coded_head("deflate", raw.size()) + raw}, true},
      {"br", {coded_head("br", br.size()) + br}, true},
      {"zstd", {coded_head("zstd", zstd.size()) + zstd}, true},
      {"chunked zstd over many reads", {coded_head("zstd", 0, true), chunked(zstd, 11)}, true},
      {"chunked gzip", {coded_head("gzip", 0, true) + chunked(gz, 7)}, true},
      {"chunked gzip, one chunk per read",
       {coded_head("gzip", 0, true), chunked(gz, 50).substr(0, 40), chunked(gz, 50).substr(40)},
       true},
      {"gzip over many reads", many_reads, true},
      {"gzip until the server closes", {coded_head("gzip", std::string::npos), gz}, false},
  };
  // One proxy serves every case, and each case gets a fresh origin.
  start_proxy(standard_settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_origin origin({serve(c.pieces, c.kept)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    const auto r = read_response(*client);
    // Whatever the upstream framing, the browser receives the decoded, filtered page with a
    // length.
    ASSERT_TRUE(r.has_length) << r.head;
    EXPECT_EQ(r.body, filtered_widget_page);
    // Both headers are gone: the body is sent decoded, and the new length replaces any chunking.
    EXPECT_FALSE(has_header_named(r.head, "Content-Encoding")) << r.head;
    EXPECT_FALSE(has_header_named(r.head, "Transfer-Encoding")) << r.head;
    // A second request is served only where the origin kept its connection.
    if (c.kept) {
      EXPECT_TRUE(second_request_served(*client, origin.port()));
    }
  }
  // No case in this test falls back to sending the page as received.
  EXPECT_EQ(count_logged(sent_as_received + ".*"), 0u);
}

TEST_F(session_filtering_test, page_that_cannot_be_decoded_whole_is_sent_as_received_and_logged_once) {
  const std::string gz = compress_body(content_coding::gzip, widget_page);
  std::string corrupt = gz;
  // XOR with a fixed mask damages bytes 12 to 39, leaving the start of the stream intact.
  for (std::size_t i = 12; i < 40; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  // Drops the last 12 bytes, so the gzip stream ends before it is complete.
  const std::string cut = gz.substr(0, gz.size() - 12);
  // Past the 10 MiB limit once decoded, from about 11 KiB on the wire.
  const std::string huge = compress_body(content_coding::gzip, std::string(11 * 1024 * 1024, 'a'));
  // 9 MiB from a few dozen bytes: under the limit, but no page expands like that.
  const std::string bomb = compress_body(content_coding::br, std::string(9 * 1024 * 1024, 'a'));
  // A valid brotli body that will be labelled gzip, so the gzip decoder rejects it.
  const std::string br = compress_body(content_coding::br, widget_page);
  std::string corrupt_zstd = compress_body(content_coding::zstd, widget_page);
  // Damages bytes 20 to 39 of an otherwise valid zstd stream.
  for (std::size_t i = 20; i < 40; ++i) corrupt_zstd[i] = static_cast<char>(corrupt_zstd[i] ^ 0x5a);
  // zstd packs repeated bytes far past the bomb ratio: numbers keep this one near 4 to 1.
  std::string numbers;
  // A fixed seed makes the text the same on every run. Random numbers keep zstd's ratio low, so
  // this body is stopped by the size limit rather than by the expansion check.
  for (std::mt19937 random(7); numbers.size() < 11 * 1024 * 1024;) {
    numbers += "<p>" + std::to_string(random()) + "</p>\n";
  }
  const std::string huge_zstd = compress_body(content_coding::zstd, numbers);
  struct failing_case {
    const char* name;
    std::string response;
    std::string logged;  // what the log line says after the URL
  };
  // Each case expects the bytes to be relayed unchanged and one log line whose reason matches
  // `logged`.
  const failing_case cases[] = {
      {"corrupt gzip", coded_head("gzip", corrupt.size()) + corrupt, "not a valid gzip stream"},
      {"corrupt gzip, chunked", coded_head("gzip", 0, true) + chunked(corrupt, 9),
       "not a valid gzip stream"},
      {"gzip cut short", coded_head("gzip", cut.size()) + cut, "the gzip stream is cut short"},
      {"gzip cut short, chunked", coded_head("gzip", 0, true) + chunked(cut, 30),
       "the gzip stream is cut short"},
      {"bytes after the stream", coded_head("gzip", gz.size() + 3) + gz + "abc",
       "bytes after the end of the compressed stream"},
      {"decoded past the limit", coded_head("gzip", huge.size()) + huge,
       "decoded page larger than 10485760 bytes"},
      {"a brotli bomb", coded_head("br", bomb.size()) + bomb, "expands more than 2000 times.*"},
      {"a brotli bomb, chunked", coded_head("br", 0, true) + chunked(bomb, 5),
       "expands more than 2000 times.*"},
      {"br labelled gzip", coded_head("gzip", br.size()) + br, "not a valid gzip stream"},
      {"corrupt zstd", coded_head("zstd", corrupt_zstd.size()) + corrupt_zstd,
       "not a valid zstd stream"},
      {"zstd decoded past the limit", coded_head("zstd", 0, true) + chunked(huge_zstd, 1000),
       "decoded page larger than 10485760 bytes"},
  };
  start_proxy(standard_settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows across cases on the shared proxy, so counts are taken first. Each case must
    // add exactly one sent-as-received line, and that line must carry its own reason.
    const std::size_t before = count_logged(sent_as_received + ".*");
    const std::size_t before_this = count_logged(sent_as_received + c.logged);
    scripted_origin origin({serve({c.response}, true)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    // The head and the still-encoded body reach the browser exactly as the origin sent them.
    EXPECT_TRUE(client->read_exactly(c.response.size()) == c.response) << "not the bytes received";
    // Every body here has a known end, so the browser's connection carries on after a failed
    // decode.
    EXPECT_TRUE(second_request_served(*client, origin.port()));
    EXPECT_EQ(count_logged(sent_as_received + c.logged), before_this + 1)
        << ::testing::PrintToString(logs.messages());
    EXPECT_EQ(count_logged(sent_as_received + ".*"), before + 1);
  }
}

TEST_F(session_filtering_test, compressed_responses_not_filtered_are_relayed_byte_for_byte) {
  const std::string gz = compress_body(content_coding::gzip, widget_page);
  const std::string br = compress_body(content_coding::br, widget_page);
  struct relay_case {
    const char* name;
    std::string response;
    bool logged;  // a page that would have been filtered says why it was not
  };
  // The bodies of the stacked-coding cases do not match their labels, which does not matter
  // because they are relayed unread. Only text/html pages log why they were not filtered.
  const relay_case cases[] = {
      {"stacked codings", coded_head("gzip, br", gz.size()) + gz, true},
      {"codings stacked over two lines",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
       "Content-Encoding: br\r\nContent-Length: " + std::to_string(br.size()) + "\r\n\r\n" + br,
       true},
      {"an unknown coding", coded_head("compress", gz.size()) + gz, true},
      {"gzip that is not HTML",
       "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Encoding: gzip\r\n"
       "Content-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz,
       false},
  };
  start_proxy(standard_settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This message differs from the compressed-page one: it is logged before any decoding is
    // tried.
    const std::size_t before = count_logged(".*cannot be decoded");
    scripted_origin origin({serve({c.response}, true)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    EXPECT_TRUE(client->read_exactly(c.response.size()) == c.response) << "not the bytes received";
    EXPECT_TRUE(second_request_served(*client, origin.port()));
    // The pattern has no "Compressed" prefix and ends in the "cannot be decoded" reason. It adds
    // one line only for the HTML cases.
    EXPECT_EQ(count_logged("\\[\\d+\\]Page sent as received, not filtered \\(.*\\): "
                           "Content-Encoding \".*\" cannot be decoded"),
              before + (c.logged ? 1 : 0));
  }
}

// With forward_accept_encoding on, a browser whose pages may be filtered asks upstream
// only for codings the proxy decodes, and its compressed page arrives filtered; any
// other browser keeps its own Accept-Encoding and gets the origin's bytes untouched.
TEST_F(session_filtering_test, forwarded_accept_encoding_depends_on_whether_pages_may_be_filtered) {
  const std::string gz = compress_body(content_coding::gzip, widget_page);
  const std::string response = coded_head("gzip", gz.size()) + gz;
  const std::string browser_accepts = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
  const std::string other_agent = "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n";
  struct forward_case {
    const char* name;
    bool forward;
    std::string request_headers;
    std::string path;
    std::string upstream;  // the Accept-Encoding line the origin receives
    bool filtered;
  };
  // Whitelisted browsers have upstream narrowed to the codings the proxy decodes, or have the
  // header dropped if they offered none. A browser that is not whitelisted, or a request with
  // calmpage=off, forwards its header untouched. With the setting off the header is dropped, yet
  // the gzip page still arrives filtered.
  const forward_case cases[] = {
      {"whitelisted browser", true, whitelisted_agent + browser_accepts, "/",
       "\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n", true},
      {"whitelisted browser that does not offer zstd", true,
       whitelisted_agent + "Accept-Encoding: gzip, br\r\n", "/", "\r\nAccept-Encoding: gzip, br\r\n",
       true},
      {"whitelisted browser that accepts no coding", true, whitelisted_agent, "/", "", true},
      {"browser not whitelisted", true, other_agent + browser_accepts, "/",
       "\r\n" + browser_accepts, false},
      {"calmpage=off", true, whitelisted_agent + browser_accepts, "/?calmpage=off",
       "\r\n" + browser_accepts, false},
      {"setting off", false, whitelisted_agent + browser_accepts, "/", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings configuration = standard_settings();
    configuration.forward_accept_encoding = c.forward;
    // The proxy is restarted for each case because forward_accept_encoding changes between cases.
    start_proxy(configuration);
    scripted_origin origin({serve({response}, true)});
    auto client = browser();
    client->send(get(origin.port(), c.path, c.request_headers));
    if (c.filtered) {
      const auto r = read_response(*client);
      EXPECT_EQ(r.body, filtered_widget_page);
      EXPECT_FALSE(has_header_named(r.head, "Content-Encoding")) << r.head;
    } else {
      // An unfiltered response must be the origin's gzip bytes unchanged.
      EXPECT_TRUE(client->read_exactly(response.size()) == response) << "not the origin's bytes";
    }
    EXPECT_TRUE(second_request_served(*client, origin.port()));
    const auto heads = origin.request_heads();
    ASSERT_FALSE(heads.empty());
    // An empty `upstream` means the origin's request must carry no Accept-Encoding line at all.
    if (c.upstream.empty()) {
      EXPECT_FALSE(has_header_named(heads[0], "Accept-Encoding")) << heads[0];
    } else {
      // The leading CRLF makes the match start at the beginning of a header line.
      EXPECT_NE(heads[0].find(c.upstream), std::string::npos) << heads[0];
    }
  }
}

}  // namespace
