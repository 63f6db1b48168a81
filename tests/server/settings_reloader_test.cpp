// config.xml put in force again while the proxy runs: by SIGHUP, by a change of the
// file, refused when broken, and never under a request already running.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "config/config.hpp"
#include "filters/regex_replace_filter.hpp"
#include "server/server.hpp"
#include "server/settings_reloader.hpp"
#include "support/log_capture.hpp"
#include "support/page_origin.hpp"
#include "support/scripted_origin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_client.hpp"

namespace {

using namespace std::chrono_literals;

const std::string page = "<html><body>WORD</body></html>";

/// Settings that filter every browser's pages, turning "WORD" into `word`.
settings word_becomes(const std::string& word) {
  settings values;
  values.use_fetching = true;
  values.user_agent_whitelist_for_filtering = {"."};
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = "WORD";
  f->replace_format = word;
  values.filters = {f};
  return values;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string settings_text(const settings& values) {
  std::ostringstream out;
  save_settings(values, out);
  return out.str();
}

/// The body of one GET of `url` on `client`; empty when the answer did not come.
std::string get_body(test_client& client, const std::string& url) {
  if (!client.send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n")) {
    return "";
  }
  const std::string head = client.read_head();
  const auto at = head.find("Content-Length: ");
  if (at == std::string::npos) return "";
  return client.read_exactly(std::stoul(head.substr(at + 16)));
}

class settings_reload_test : public ::testing::Test {
 protected:
  void start(const settings& initial) {
    save_settings(initial, path);
    proxy = std::make_unique<server>(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    proxy->use_settings(load_settings(path));
    reloader = std::make_unique<settings_reloader>(*proxy, path);
    reloader->watch();
    thread = std::thread([this] { proxy->run(2); });
  }

  ~settings_reload_test() override {
    if (!thread.joinable()) return;
    proxy->stop();
    thread.join();
    reloader.reset();
    proxy.reset();
  }

  /// The page through the proxy on a new connection.
  std::string fetch(unsigned short origin_port) {
    test_client client(proxy->local_port());
    return get_body(client, "http://127.0.0.1:" + std::to_string(origin_port) + "/page");
  }

  /// Fetches until the page comes back as `expected` (bounded).
  bool fetches_eventually(unsigned short origin_port, const std::string& expected) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (fetch(origin_port) == expected) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  log_capture log;
  temp_dir dir;
  const std::string path = dir.file("config.xml");
  std::unique_ptr<server> proxy;
  std::unique_ptr<settings_reloader> reloader;
  std::thread thread;
};

const std::string filtered_one = "<html><body>one</body></html>";
const std::string filtered_two = "<html><body>two</body></html>";
const std::string filtered_three = "<html><body>three</body></html>";

TEST_F(settings_reload_test, sighup_puts_the_file_in_force) {
  page_origin origin({{"/page", {"text/html", page}}});
  start(word_becomes("one"));
  ASSERT_EQ(fetch(origin.port()), filtered_one);

  save_settings(word_becomes("two"), path);
  std::raise(SIGHUP);
  EXPECT_TRUE(fetches_eventually(origin.port(), filtered_two));
  EXPECT_TRUE(log.wait_for("Settings reloaded (SIGHUP)."));
}

// A browser keeps its connection between pages: the next request on it, after a
// reload, runs with the new settings.
TEST_F(settings_reload_test, a_kept_connection_takes_the_new_settings_with_its_next_request) {
  page_origin origin({{"/page", {"text/html", page}}});
  start(word_becomes("one"));
  test_client kept(proxy->local_port());
  const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page";
  ASSERT_EQ(get_body(kept, url), filtered_one);

  save_settings(word_becomes("two"), path);
  std::raise(SIGHUP);
  ASSERT_TRUE(fetches_eventually(origin.port(), filtered_two));
  EXPECT_EQ(get_body(kept, url), filtered_two);
}

// An editor writes the file in place, or writes another file and renames it over.
TEST_F(settings_reload_test, a_change_of_the_file_puts_it_in_force) {
  page_origin origin({{"/page", {"text/html", page}}});
  start(word_becomes("one"));
  ASSERT_EQ(fetch(origin.port()), filtered_one);

  write_bytes(path, settings_text(word_becomes("two")));
  EXPECT_TRUE(fetches_eventually(origin.port(), filtered_two));

  write_bytes(dir.file("config.xml.swp"), settings_text(word_becomes("three")));
  std::filesystem::rename(dir.file("config.xml.swp"), path);
  EXPECT_TRUE(fetches_eventually(origin.port(), filtered_three));
  EXPECT_TRUE(log.contains("Settings reloaded (config.xml changed)."));
}

// A file that does not load, or holds a pattern that does not compile, changes
// nothing: the running settings stay, the file keeps its bytes, one line says why.
TEST_F(settings_reload_test, a_broken_file_is_refused_and_left_as_it_is) {
  page_origin origin({{"/page", {"text/html", page}}});
  start(word_becomes("one"));
  settings bad_pattern = word_becomes("two");
  bad_pattern.url_blacklist = {"(unclosed"};
  const std::string broken[] = {"<?xml version=\"1.0\"?><nonsense", settings_text(bad_pattern)};
  for (const std::string& text : broken) {
    write_bytes(path, text);
    EXPECT_FALSE(reloader->reload("test"));
    EXPECT_EQ(fetch(origin.port()), filtered_one);
    EXPECT_EQ(file_bytes(path), text);
  }
  const auto refusals = [&](const std::string& why) {
    std::vector<std::string> found;
    for (const auto& line : log.at_level(quarn::error)) {
      if (line.rfind("Settings not reloaded (" + why + "), the running ones stay in force: ", 0) ==
          0) {
        found.push_back(line);
      }
    }
    return found;
  };
  const auto ours = refusals("test");
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_NE(ours[1].find("url_blacklist #1: invalid pattern \"(unclosed\""), std::string::npos)
      << ours[1];
  EXPECT_FALSE(std::filesystem::exists(dir.file("config.xml.bad")));

  // The change events of those writes find the broken bytes too: refused alike, the
  // file still as written.
  for (int attempt = 0; attempt < 200 && refusals("config.xml changed").empty(); ++attempt) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_FALSE(refusals("config.xml changed").empty());
  EXPECT_EQ(file_bytes(path), broken[1]);
  EXPECT_EQ(fetch(origin.port()), filtered_one);
}

// The request that started before the reload finishes with the settings it started
// with; the next one has the new ones.
TEST_F(settings_reload_test, a_request_under_way_keeps_its_settings) {
  scripted_origin slow({{origin::read_head(),
                         origin::send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                      "Content-Length: " +
                                      std::to_string(page.size()) + "\r\n\r\n"),
                         origin::pause(500ms), origin::send(page)}});
  page_origin fast({{"/page", {"text/html", page}}});
  start(word_becomes("one"));

  test_client under_way(proxy->local_port());
  ASSERT_TRUE(under_way.send("GET http://127.0.0.1:" + std::to_string(slow.port()) +
                             "/page HTTP/1.1\r\nHost: x\r\nUser-Agent: test\r\n\r\n"));
  ASSERT_TRUE(slow.wait_until([&] { return slow.request_heads().size() == 1; }));
  save_settings(word_becomes("two"), path);
  ASSERT_TRUE(reloader->reload("test"));
  EXPECT_EQ(fetch(fast.port()), filtered_two);

  const std::string head = under_way.read_head();
  EXPECT_NE(head.find("Content-Length: " + std::to_string(filtered_one.size())),
            std::string::npos)
      << head;
  EXPECT_EQ(under_way.read_exactly(filtered_one.size()), filtered_one);
}

// Some 400 requests a second on several connections while the settings change every
// 100 ms for 30 s: every answer is whole and filtered by one of the two settings.
TEST_F(settings_reload_test, reloads_under_load_lose_no_request) {
  page_origin origin({{"/page", {"text/html", page}}});
  start(word_becomes("one"));
  std::atomic<bool> done{false};
  std::atomic<int> answered{0}, wrong{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < 4; ++b) {
    browsers.emplace_back([&] {
      const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page";
      while (!done.load()) {
        test_client client(proxy->local_port());
        for (int i = 0; i < 20 && !done.load(); ++i) {
          const std::string body = get_body(client, url);
          if (body == filtered_one || body == filtered_two) {
            ++answered;
          } else {
            ++wrong;
            break;
          }
          std::this_thread::sleep_for(10ms);  // four browsers: some 400 requests a second
        }
      }
    });
  }
  int reloads = 0;
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < end; ++reloads) {
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reloader->change(word_becomes(reloads % 2 ? "one" : "two"), "test"), std::nullopt);
  }
  done.store(true);
  for (auto& b : browsers) b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(answered.load(), reloads);
  std::cout << answered.load() << " answers, " << reloads << " reloads\n";
}

}  // namespace
