// Filtering in a session: which responses are filtered, how their bodies are collected
// (by length, by chunk framing, until the server closes), what the browser receives,
// pages over the size limit, and failures while fetching or filtering.
#include <cstdio>
#include <memory>

#include "config/standard_settings.hpp"
#include "connection/connection.hpp"
#include "connection/page/file_fetcher.hpp"
#include "server/server.hpp"
#include "support/filter_chain.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filtering_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace xp = boost::xpressive;

// The other tests compare against filtered_widget_page, so this test makes sure filtering actually
// changes the page.
TEST_F(session_filtering_test, standard_filters_change_the_test_page) {
  // Guards the other tests: the page really has something to remove.
  EXPECT_NE(filtered_widget_page, widget_page);
  // The standard filters comment out the widget's iframe and a script, and add a banner.
  EXPECT_NE(filtered_widget_page.find("<!-- calmpage <iframe"), std::string::npos);
  EXPECT_NE(filtered_widget_page.find("<!-- calmpage <script>"), std::string::npos);
  EXPECT_NE(filtered_widget_page.find(banner_text), std::string::npos);
}

TEST_F(session_filtering_test, page_arrives_filtered_with_a_fresh_length_whatever_its_framing) {
  start_proxy(standard_settings());
  // Chunked in 40-byte chunks, so the page spans many chunks.
  const std::string raw = chunked(widget_page, 40);
  // Everything after the first 10 bytes, in chunks. The hand-written chunk "a;ext=1" carries those
  // 10 bytes, since hex a is 10.
  const std::string tail_of_rest = chunked(widget_page.substr(10), 1000);
  struct framing_case {
    const char* name;
    std::vector<std::string> pieces;
    bool kept;  // the body's end is known from its framing, so the browser may stay
  };
  // The split cases cut the final chunk at its line ends. The trailer case drops the last CRLF and
  // sends a trailer line in its place. "7\r\nab0\r\n\r\n" is one 7-byte chunk whose data only
  // looks like an end.
  const framing_case cases[] = {
      {"by length, one read", {length_head(widget_page.size()) + widget_page}, true},
      {"by length, head alone then two reads",
       {length_head(widget_page.size()), widget_page.substr(0, 50), widget_page.substr(50)}, true},
      {"chunked, whole with the head", {chunked_head + raw}, true},
      {"chunked, final chunk split before its last line end",
       {chunked_head + raw.substr(0, raw.size() - 2), "\r\n"}, true},
      {"chunked, final chunk split right after its size",
       {chunked_head + raw.substr(0, raw.size() - 4), "\r\n\r\n"}, true},
      {"chunked, one chunk per read", {chunked_head, raw.substr(0, 45), raw.substr(45)}, true},
      {"chunked with an extension and a trailer",
       {chunked_head + "a;ext=1\r\n" + widget_page.substr(0, 10) + "\r\n" +
            tail_of_rest.substr(0, tail_of_rest.size() - 2),
        "X-Trailer: 1\r\n\r\n"},
       true},
      {"chunk data that ends like a final chunk",
       {chunked_head + "7\r\nab0\r\n\r\n", "\r\n" + chunked(widget_page, 64)}, true},
      {"until the server closes",
       {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + widget_page.substr(0, 30),
        widget_page.substr(30)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_origin origin({serve(c.pieces, c.kept)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    const auto r = read_response(*client);
    ASSERT_TRUE(r.has_length) << r.head << ::testing::PrintToString(logs.messages());
    // In that case the 7 bytes "ab0\r\n\r\n" are real page data, so the expected body is filtered
    // with them in front of the page.
    const std::string expected = std::string(c.name).find("ends like") != std::string::npos
                                     ? apply_filters(standard_settings(), "ab0\r\n\r\n" + widget_page)
                                     : filtered_widget_page;
    EXPECT_EQ(r.body, expected);
    // The filtered page is sent with a fresh length, with the chunking removed and the
    // Content-Type kept.
    EXPECT_FALSE(has_header_named(r.head, "Transfer-Encoding")) << r.head;
    EXPECT_TRUE(has_header_named(r.head, "Content-Type")) << r.head;
    // A framed body lets the proxy reuse its one upstream connection. A body that ended by closing
    // makes the proxy close the browser's connection too.
    if (c.kept) {
      EXPECT_TRUE(second_request_served(*client, origin.port()));
      EXPECT_EQ(origin.connections_accepted(), 1);
    } else {
      EXPECT_EQ(client->read_until_eof(), "");
      EXPECT_TRUE(client->peer_closed());
    }
  }
}

// A session hands the memory of one filtered page to the next: pages of different
// sizes and framings in a row on one connection must each arrive exactly, with
// nothing left over from the page before.
TEST_F(session_filtering_test, pages_in_a_row_on_one_connection_arrive_each_exactly) {
  start_proxy(standard_settings());
  // 3000 paragraphs, each followed by a widget iframe, make the page much larger than the others.
  std::string large_page = "<html><head></head><body>";
  for (int i = 0; i < 3000; ++i) {
    large_page += "<p>post " + std::to_string(i) + "</p>";
    large_page += "<iframe src=\"http://127.0.0.1/facebook.com/plugins/like.php?i=" +
                  std::to_string(i) + "\" width=\"9\"></iframe>";
  }
  large_page += "</body></html>";
  // The large page comes first and again last, around smaller pages, so any leftover bytes from a
  // bigger page would show up in a smaller one.
  const std::string pages[] = {large_page, widget_page, plain_page, widget_page, large_page};
  origin_script script;
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    script.push_back(origin::read_head());
    // The fourth page is chunked and the rest are sent with a length, so the framing also changes
    // mid-connection.
    script.push_back(origin::send(i == 3 ? chunked_head + chunked(pages[i], 100)
                                         : length_head(pages[i].size()) + pages[i]));
  }
  // After the last page the origin waits for the proxy to close, which keeps the one connection
  // open throughout.
  script.push_back(origin::read_until_eof());
  scripted_origin origin({script});
  auto client = browser();
  for (const auto& page : pages) {
    client->send(browser_get(origin.port()));
    const auto r = read_response(*client);
    ASSERT_TRUE(r.has_length) << r.head;
    EXPECT_EQ(r.body, apply_filters(standard_settings(), page));
  }
  // All five pages went over one upstream connection.
  EXPECT_EQ(origin.connections_accepted(), 1);
}

// The memory sessions keep between pages is bounded over all of them, and goes with
// the sessions.
TEST_F(session_filtering_test, memory_kept_between_pages_is_bounded_and_goes_with_the_sessions) {
  start_proxy(standard_settings());
  std::string page = "<html><head></head><body>";
  // Repeats text and widgets until the page reaches at least 1,000,000 bytes.
  while (page.size() < 1000 * 1000) {
    page += "<p>some text of an ordinary page</p><iframe src=\"http://127.0.0.1/facebook.com/"
            "plugins/like.php\" width=\"9\"></iframe>";
  }
  page += "</body></html>";
  const std::string expected = apply_filters(standard_settings(), page);
  // Each session keeps about 3 MiB after such a page: more sessions than the bound holds.
  constexpr int sessions = 14;
  // Each origin waits for end-of-file after sending, so every session stays open with its page
  // memory kept.
  std::vector<origin_script> scripts(
      sessions, {origin::read_head(), origin::send(length_head(page.size()) + page),
                 origin::read_until_eof()});
  scripted_origin origin(scripts);
  std::vector<std::unique_ptr<test_client>> clients;
  // The clients are kept in a vector so that all 14 sessions live at once.
  for (int i = 0; i < sessions; ++i) {
    clients.push_back(browser());
    clients.back()->send(browser_get(origin.port()));
    const auto r = read_response(*clients.back());
    ASSERT_EQ(r.body, expected);
  }
  // Some memory is kept, but never more than the bound over all sessions, even though 14 sessions
  // would each keep more.
  EXPECT_GT(page_memory::kept_now(), 0u);
  EXPECT_LE(page_memory::kept_now(), page_memory::kept_in_all);
  // Closing every client ends the sessions, and the kept memory must drop to zero.
  clients.clear();
  EXPECT_TRUE(every_session_ended());
  EXPECT_EQ(page_memory::kept_now(), 0u);
}

// Pages being collected for filtering hold memory under one bound over all sessions:
// past it a page goes out as received, and the memory comes back when its page ends.
TEST_F(session_filtering_test, pages_past_the_memory_bound_are_sent_unfiltered) {
  // Two loop threads, and a hook that sets the shared page-memory bound to 2 MiB before serving
  // starts.
  proxy = std::make_unique<proxy_under_test>(
      standard_settings(), 2, std::nullopt, std::nullopt, nullptr,
      [](server& listener) { listener.state.pages.bound = 2 * 1024 * 1024; });
  // Polls the proxy's own status page up to 200 times, 10 ms apart, until its memory row shows
  // `amount`.
  const auto memory_shown = [this](const std::string& amount) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto client = browser();
      client->send("GET http://calmpage.invalid/ HTTP/1.1\r\nHost: calmpage.invalid\r\n\r\n");
      if (read_response(*client).body.find("<tr><th>Memory held by pages being filtered</th><td>" +
                                           amount + "</td></tr>") != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // A page of 1.5 MiB that stops arriving after its first bytes holds its room.
  const std::size_t stalled_size = 1536 * 1024;
  // The head promises 1.5 MiB but only 1000 bytes follow. The origin then waits, so the page stays
  // half collected and holds its room.
  auto stalled = std::make_unique<scripted_origin>(std::vector<origin_script>{
      {origin::read_head(), origin::send(length_head(stalled_size) + std::string(1000, 'x')),
       origin::read_until_eof()}});
  auto waiting = browser();
  waiting->send(browser_get(stalled->port()));
  ASSERT_TRUE(memory_shown("1.5 MiB"));

  // Another page of 1 MiB does not fit beside it.
  std::string page = widget_page;
  // 1 MiB of padding before the first paragraph: 1.5 MiB plus 1 MiB is past the 2 MiB bound.
  page.insert(page.find("<p>"), std::string(1024 * 1024, 'y'));
  const origin_script serve_page = {origin::read_head(),
                                    origin::send(length_head(page.size()) + page),
                                    origin::read_until_eof()};
  // Two scripts, so the same origin can also serve the later request.
  scripted_origin origin({serve_page, serve_page});
  auto client = browser();
  client->send(browser_get(origin.port(), "/big?q=1"));
  const received_response unfiltered = read_response(*client);
  EXPECT_TRUE(unfiltered.body == page) << "the page was changed";
  // The log names the bound and the page's URL, query included.
  EXPECT_TRUE(logged("\\[\\d+\\]Page sent unfiltered: the pages being filtered hold the most memory "
                     "allowed, 2 MiB \\(http://127\\.0\\.0\\.1:\\d+/big\\?q=1\\)"));

  // The stalled page's origin goes away: its memory comes back, and pages fit again.
  stalled.reset();
  // With the stalled session gone, the status page shows no memory held.
  ASSERT_TRUE(memory_shown("0.0 MiB"));
  auto again = browser();
  again->send(browser_get(origin.port(), "/big"));
  // The same large page now fits and is filtered.
  EXPECT_NE(read_response(*again).body.find("<!-- calmpage"), std::string::npos);
}

// The answer for a User-Agent is remembered per worker: changing the User-Agent, or
// the patterns, must change the answer at once.
TEST_F(session_filtering_test, each_request_is_judged_by_its_own_user_agent_and_patterns) {
  settings other_patterns = standard_settings();
  // Whitelists only Firefox agents, which reverses the standard whitelist's answer for both agents
  // below.
  other_patterns.user_agent_whitelist_for_filtering = {".*Firefox.*"};
  struct step {
    const settings* config;
    std::string agent;
    bool filtered;
  };
  const settings standard = standard_settings();
  // Switching agents back and forth under one pattern list, then switching lists, shows no cached
  // answer outlives its agent or its patterns.
  const step steps[] = {
      {&standard, whitelisted_agent, true},
      {&standard, "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0\r\n", false},
      {&standard, whitelisted_agent, true},
      {&other_patterns, "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0\r\n", true},
      {&other_patterns, whitelisted_agent, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.agent);
    start_proxy(*s.config);
    scripted_origin origin({serve({length_head(widget_page.size()) + widget_page}, false)});
    auto client = browser();
    client->send(get(origin.port(), "/", s.agent));
    const auto r = read_response(*client);
    // Each step is compared against its own settings' filtering, or against the untouched page.
    EXPECT_EQ(r.body, s.filtered ? apply_filters(*s.config, widget_page) : widget_page);
  }
}

TEST_F(session_filtering_test, both_set_cookie_lines_of_a_filtered_page_reach_the_browser) {
  start_proxy(standard_settings());
  scripted_origin origin({serve(
      {length_head(widget_page.size(), "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n") + widget_page},
      false)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  const auto r = read_response(*client);
  EXPECT_EQ(r.body, filtered_widget_page);
  // Both lines reach the browser, adjacent and in their original order.
  EXPECT_NE(r.head.find("\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos) << r.head;
}

TEST_F(session_filtering_test, responses_that_are_not_filtered_are_relayed_byte_for_byte) {
  const std::string page_response = length_head(widget_page.size()) + widget_page;
  struct relay_case {
    const char* name;
    std::string path;
    std::string headers;  // of the request, beside the Host
    std::string response;
    std::string method = "GET";
  };
  // calmpage=off in either query position, a media type other than lowercase text/html, a non-200
  // status, an unlisted or missing User-Agent, an unreadable transfer coding, and a HEAD whose
  // response is only a head.
  const relay_case cases[] = {
      {"calmpage=off after ?", "/p?calmpage=off", whitelisted_agent, page_response},
      {"calmpage=off after &", "/p?a=1&calmpage=off", whitelisted_agent, page_response},
      {"capitalised media type", "/", whitelisted_agent,
       "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\nContent-Length: " +
           std::to_string(widget_page.size()) + "\r\n\r\n" + widget_page},
      {"another media type", "/", whitelisted_agent,
       "HTTP/1.1 200 OK\r\nContent-Type: application/xhtml+xml\r\nContent-Length: " +
           std::to_string(widget_page.size()) + "\r\n\r\n" + widget_page},
      {"404", "/", whitelisted_agent,
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(widget_page.size()) + "\r\n\r\n" + widget_page},
      {"browser not whitelisted", "/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n",
       page_response},
      {"no User-Agent", "/", "", page_response},
      {"a coding the filters cannot read", "/", whitelisted_agent,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
           chunked("not really gzip <iframe src=\"facebook.com/x\" a=\"b\"></iframe>", 16)},
      {"HEAD, which has no body", "/", whitelisted_agent,
       length_head(widget_page.size()), "HEAD"},
  };
  start_proxy(standard_settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_origin origin({serve({c.response}, true)});
    auto client = browser();
    // The request line is written out so the method can vary.
    client->send(c.method + " " + proxy_under_test::url(origin.port(), c.path) +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n");
    // The browser gets exactly the origin's bytes, with any chunking and length as they were.
    EXPECT_EQ(client->read_exactly(c.response.size()), c.response);
    EXPECT_TRUE(second_request_served(*client, origin.port()));
  }
}

// With use_fetching off, even a filterable chunked page is relayed with its chunking.
TEST_F(session_filtering_test, nothing_is_filtered_when_fetching_is_off) {
  settings off = standard_settings();
  off.use_fetching = false;
  start_proxy(off);
  const std::string response = chunked_head + chunked(widget_page, 100);
  scripted_origin origin({serve({response}, true)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  EXPECT_EQ(client->read_exactly(response.size()), response);
  EXPECT_TRUE(second_request_served(*client, origin.port()));
}

// The chunked plain page gets a length and no banner, and its body is byte for byte the same.
TEST_F(session_filtering_test, page_without_anything_to_remove_keeps_its_bytes_and_gets_a_length) {
  start_proxy(standard_settings());
  scripted_origin origin({serve({chunked_head + chunked(plain_page, 17)}, true)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  const auto r = read_response(*client);
  ASSERT_TRUE(r.has_length) << r.head;
  EXPECT_EQ(r.body, plain_page);
  EXPECT_EQ(r.body.find(banner_text), std::string::npos);
  EXPECT_FALSE(has_header_named(r.head, "Transfer-Encoding"));
  EXPECT_TRUE(second_request_served(*client, origin.port()));
}

TEST_F(session_filtering_test, page_over_ten_mebibytes_is_relayed_whole_and_unchanged) {
  // The widget page padded to 12 MiB: filtering would change it.
  std::string big = widget_page;
  // The padding brings the page to exactly 12 MiB, and goes before the first paragraph so the
  // widget is still there to filter.
  big.insert(big.find("<p>"), std::string(12 * 1024 * 1024 - widget_page.size(), 'x'));
  const std::string chunk_response = chunked_head + chunked(big, 65536);
  struct big_case {
    const char* name;
    std::vector<std::string> pieces;
    bool kept;
  };
  const big_case cases[] = {
      {"by length", {length_head(big.size()), big}, true},
      {"chunked", {chunked_head, chunk_response.substr(chunked_head.size())}, true},
      {"until close", {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", big}, false},
  };
  start_proxy(standard_settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    // The expected bytes are everything the origin sends, head included.
    for (const auto& piece : c.pieces) expected += piece;
    scripted_origin origin({serve(c.pieces, c.kept)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    // Reading 12 MiB gets a longer timeout.
    const std::string got = client->read_exactly(expected.size(), 60s);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the relayed bytes differ";
    if (c.kept) {
      EXPECT_TRUE(second_request_served(*client, origin.port()));
    } else {
      EXPECT_EQ(client->read_until_eof(), "");
      EXPECT_TRUE(client->peer_closed());
    }
  }
}

TEST_F(session_filtering_test, body_that_cannot_be_completed_is_logged_and_nothing_is_sent) {
  struct broken_case {
    const char* name;
    std::vector<std::string> pieces;
    std::string logged;
  };
  const std::string raw = chunked(widget_page, 64);
  // The first two cases cut the body short of the final chunk. The third closes 40 bytes into a
  // longer length. The fourth has "zz" where a hex chunk size belongs.
  const broken_case cases[] = {
      {"server closes before the final chunk",
       {chunked_head + raw.substr(0, raw.size() - 5)},
       "\\[\\d+\\]ERROR on connection::handle_file_fetching: End of file"},
      {"server closes before the final chunk, whose size line came",
       {chunked_head + raw.substr(0, raw.size() - 2)},
       "\\[\\d+\\]ERROR on connection::handle_file_fetching: End of file"},
      {"server closes short of the length",
       {length_head(widget_page.size()) + widget_page.substr(0, 20), widget_page.substr(20, 20)},
       "\\[\\d+\\]ERROR on connection::handle_file_fetching: End of file"},
      {"bad chunk framing", {chunked_head + "5\r\nhello\r\nzz\r\n"},
       "\\[\\d+\\]Bad chunked response body\\."},
  };
  start_proxy(standard_settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripted_origin origin({serve(c.pieces, false)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    // The browser receives nothing and its connection is closed, while the log line names the
    // failure.
    EXPECT_EQ(client->read_until_eof(), "");
    EXPECT_TRUE(client->peer_closed());
    EXPECT_TRUE(logged(c.logged));
  }
}

TEST_F(session_filtering_test, failing_filter_is_logged_once_and_the_page_sent_as_received) {
  // An expression that does not compile is added to the standard filters.
  start_proxy(standard_settings_plus("(unclosed[", "x"));

  scripted_origin origin({serve({chunked_head + chunked(widget_page, 50)}, true)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  const auto r = read_response(*client);
  // The page is sent with a length, unfiltered.
  EXPECT_EQ(r.body, widget_page);
  EXPECT_FALSE(has_header_named(r.head, "Transfer-Encoding"));
  // literal escapes the expression for use in the pattern. The failure is logged exactly once for
  // the page.
  EXPECT_EQ(count_logged("\\[\\d+\\]Filter failed, page sent as received \\(" +
                         literal("(unclosed[") + "\\): .*"),
            1u);
  // The worker survived and the session goes on.
  EXPECT_TRUE(second_request_served(*client, origin.port()));
}

/// The standard filters and one that spends a page's whole CPU budget before it gives
/// up on `slow_page`: nested repeats, kept off the linear-time engine by a look-ahead.
settings with_runaway_filter() {
  // On slow_page's run of letters this expression backtracks until its CPU budget runs out.
  return standard_settings_plus("(a|aa)+(?=b)c", "x");
}
// The 64 letters the runaway expression backtracks over.
const std::string slow_page = widget_page + std::string(64, 'a');
const std::string gave_up_filtering = "\\[\\d+\\]Filter failed, page sent as received.*";

// With a single loop thread, a quick response arriving during the slow filtering shows the
// filtering is not done on the loop.
TEST_F(session_filtering_test, page_being_filtered_does_not_hold_up_other_sessions) {
  proxy = std::make_unique<proxy_under_test>(with_runaway_filter(), 1);  // one loop thread
  scripted_origin origin({serve({length_head(slow_page.size()) + slow_page}, false),
                          serve({ok_response("quick")}, false)});
  auto slow_client = browser();
  slow_client->send(browser_get(origin.port()));
  // Waits until the origin has sent the whole slow page, then sleeps so filtering is under way.
  ASSERT_TRUE(origin.wait_until([&] { return origin.finished(0); }));
  std::this_thread::sleep_for(100ms);  // the proxy has the page and is filtering it

  auto quick_client = browser();
  quick_client->send(get(origin.port(), "/quick"));
  EXPECT_EQ(quick_client->read_exactly(ok_response("quick").size()), ok_response("quick"));
  // No failure log yet, so the quick page was served before the slow one gave up.
  EXPECT_EQ(count_logged(gave_up_filtering), 0u) << "the quick page waited for the slow one";

  // The slow page finally arrives as received, with exactly one failure line.
  EXPECT_EQ(read_response(*slow_client, 30s).body, slow_page);
  EXPECT_EQ(count_logged(gave_up_filtering), 1u);
}

TEST_F(session_filtering_test, page_past_its_slice_on_the_event_loop_is_filtered_in_full) {
  // A look-ahead keeps this filter on the backtracking engine, which reads the clock
  // every 65,536 steps: with no slice the page certainly runs out of it on the event
  // loop and is filtered again, from the start, on a filter thread.
  const settings long_chain = standard_settings_plus("a(?=a)", "b");
  // 40000 letters give the look-ahead enough steps to pass the clock checks.
  const std::string page = widget_page + std::string(40000, 'a');
  // The third argument is the slice on the event loop, set to zero here.
  proxy = std::make_unique<proxy_under_test>(long_chain, 2, 0ns);

  scripted_origin origin({serve({length_head(page.size()) + page}, false)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  const auto r = read_response(*client, 30s);
  // The result equals a full run of the chain, and no failure is logged.
  EXPECT_EQ(r.body, apply_filters(long_chain, page));
  EXPECT_EQ(count_logged(gave_up_filtering), 0u);
}

TEST_F(session_filtering_test, proxy_stopped_while_a_page_is_filtered_leaves_no_session) {
  proxy = std::make_unique<proxy_under_test>(with_runaway_filter(), 1);
  scripted_origin origin({serve({length_head(slow_page.size()) + slow_page}, false)});
  auto client = browser();
  client->send(browser_get(origin.port()));
  ASSERT_TRUE(origin.wait_until([&] { return origin.finished(0); }));
  std::this_thread::sleep_for(100ms);  // the page is being filtered

  proxy.reset();  // waits for the filter thread; the page is dropped with its session
  // The argument to every_session_ended is passed as true here.
  EXPECT_TRUE(every_session_ended(true));
  EXPECT_EQ(client->read_until_eof(), "");
}

TEST_F(session_filtering_test, invalid_user_agent_pattern_is_logged_and_whitelists_nobody) {
  settings broken = standard_settings();
  // The unbalanced parenthesis makes this pattern fail to compile.
  broken.user_agent_whitelist_for_filtering.push_back("Trident(");
  start_proxy(broken);
  const std::string response = length_head(widget_page.size()) + widget_page;
  // Two requests, yet the bad pattern is logged only once.
  for (int request = 0; request < 2; ++request) {
    scripted_origin origin({serve({response}, true)});
    auto client = browser();
    client->send(browser_get(origin.port()));
    EXPECT_EQ(client->read_exactly(response.size()), response);
    EXPECT_TRUE(second_request_served(*client, origin.port()));
  }
  EXPECT_EQ(count_logged("\\[\\d+\\]Invalid user_agent_whitelist_for_filtering pattern, no page "
                         "is filtered \\(Trident\\(\\): .*"),
            1u);
}

}  // namespace
