#pragma once
// The pages, responses and fixture the tests of filtering in a session share.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/standard_settings.hpp"
#include "filters/regex_replace_filter.hpp"
#include "support/filter_chain.hpp"
#include "session_fixture.hpp"

const std::string whitelisted_agent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Trident/7.0; rv:11.0) like Gecko\r\n";
const std::string banner_text = "Click here to enable facebook buttons";

/// A page with a social widget iframe (its URL on the loopback host; nothing loads it
/// here) and the widget loader script, both of which the standard filters comment out.
const std::string widget_page =
    "<html><head><title>t</title></head><body><p>hello</p>"
    "<iframe src=\"http://127.0.0.1/facebook.com/plugins/like.php?href=x\" width=\"90\"></iframe>"
    "<script>//connect.facebook.net/en_US/sdk.js</script></body></html>";

/// A page the standard filters leave alone.
const std::string plain_page = "<html><head></head><body><p>nothing to remove</p></body></html>";

/// The standard settings with one more regex filter at the end of the main list.
inline settings standard_settings_plus(const std::string& expression, const std::string& format) {
  settings chain = standard_settings();
  auto extra = std::make_shared<regex_replace_filter>();
  extra->search_expression = expression;
  extra->replace_format = format;
  chain.filters.push_back(extra);
  return chain;
}

/// `body` in chunks of `size` bytes, then the final chunk.
inline std::string chunked(const std::string& body, std::size_t size) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
    out += line + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

inline std::string length_head(std::size_t length, const std::string& more = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + more +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string chunked_head =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n";

/// A response the browser read: its head and the body its Content-Length announced.
struct received_response {
  std::string head;
  std::string body;
  bool has_length = false;
};

inline received_response read_response(test_client& client,
                                test_client::milliseconds limit = test_client::default_limit) {
  received_response r;
  r.head = client.read_head(limit);
  boost::xpressive::smatch found;
  static const auto length = boost::xpressive::sregex::compile("\r\nContent-Length: (\\d+)\r\n", boost::xpressive::icase);
  if (boost::xpressive::regex_search(r.head, found, length)) {
    r.has_length = true;
    r.body = client.read_exactly(std::stoul(found[1].str()), limit);
  }
  return r;
}

inline bool has_header_named(const std::string& head, const std::string& name) {
  return boost::xpressive::regex_search(head, boost::xpressive::sregex::compile("\r\n" + name + ":", boost::xpressive::icase));
}

/// The origin sends `pieces` with pauses between them; when `kept`, it then answers a
/// second request on the same connection with "2".
inline origin_script serve(const std::vector<std::string>& pieces, bool kept) {
  origin_script script{origin::read_head()};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) script.push_back(origin::pause(std::chrono::milliseconds(50)));
    script.push_back(origin::send(pieces[i]));
  }
  if (kept) {
    script.push_back(origin::read_head());
    script.push_back(origin::send(ok_response("2")));
    script.push_back(origin::read_until_eof());
  }
  return script;
}

class session_filtering_test : public session_test {
 protected:
  /// A GET from a whitelisted browser.
  static std::string browser_get(unsigned short origin_port, const std::string& path = "/",
                                 const std::string& more_headers = "") {
    return get(origin_port, path, whitelisted_agent + more_headers);
  }

  /// The browser asks again on the same connection; true if the origin's "2" arrives.
  static bool second_request_served(test_client& client, unsigned short origin_port) {
    client.send(browser_get(origin_port, "/again"));
    return client.read_exactly(ok_response("2").size()) == ok_response("2");
  }

  /// Messages that match `pattern` entirely.
  std::size_t count_logged(const std::string& pattern) const {
    const auto wanted = boost::xpressive::sregex::compile(pattern);
    std::size_t n = 0;
    for (const auto& message : logs.messages()) n += boost::xpressive::regex_match(message, wanted) ? 1 : 0;
    return n;
  }

  const std::string filtered_widget_page = apply_filters(standard_settings(), widget_page);
};

