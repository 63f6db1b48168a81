#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/cache_test_heads.hpp"
#include "cache/filestream.hpp"
#include "cache/store.hpp"
#include "support/log_capture.hpp"

using cache_test::head;
using namespace std::chrono_literals;

namespace {

const std::string stored_response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";

std::string rest_of(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class store_test : public ::testing::Test {
 protected:
  cache_test::scratch_dir dir;
  cache::store store;
  log_capture log;
};

// ---- lookup freshness ----

struct freshness_case {
  const char* name;
  const char* headers;   // extra request header lines
  std::int64_t age_ticks;  // now - stored_at
  bool accept_stale;
  bool served;
};

constexpr std::int64_t second = 10'000'000;

class freshness_test : public store_test, public ::testing::WithParamInterface<freshness_case> {};

TEST_P(freshness_test, serves_only_fresh_entries_unless_stale_is_accepted) {
  const std::string line = "GET http://h.test/p HTTP/1.1\r\n";
  const auto now = cache::now();
  const auto stored_at = now - cache::ticks(GetParam().age_ticks);
  ASSERT_TRUE(store.add(head(line + "\r\n"), dir.write("r", stored_response), 0, stored_at));

  const auto request = head(line + GetParam().headers + "\r\n");
  cache::store::lookup_guard guard(store);
  EXPECT_EQ(store.lookup(request, GetParam().accept_stale, now) != nullptr, GetParam().served);
}

INSTANTIATE_TEST_SUITE_P(
    ages, freshness_test,
    ::testing::Values(
        freshness_case{"no_limit_any_age", "", 365 * 86400 * second, false, true},
        freshness_case{"max_age_60_at_59s", "Cache-Control: max-age=60\r\n", 59 * second, false, true},
        freshness_case{"max_age_60_at_59_9s", "Cache-Control: max-age=60\r\n", 60 * second - 1, false,
                       true},
        freshness_case{"max_age_60_at_60s", "Cache-Control: max-age=60\r\n", 60 * second, false, false},
        freshness_case{"max_age_60_at_61s", "Cache-Control: max-age=60\r\n", 61 * second, false, false},
        freshness_case{"no_cache_control", "Cache-Control: no-cache\r\n", 0, false, false},
        freshness_case{"no_cache_pragma", "Pragma: no-cache\r\n", 0, false, false},
        freshness_case{"no_cache_dated_in_future", "Cache-Control: no-cache\r\n", -5 * second, false,
                       true},
        freshness_case{"stale_accepted", "Cache-Control: max-age=60\r\n", 3600 * second, true, true},
        freshness_case{"no_cache_stale_accepted", "Pragma: no-cache\r\n", 0, true, true},
        freshness_case{"negative_limit_is_none", "Cache-Control: max-age=-1\r\n", 1 * second, false,
                       false},
        freshness_case{"limit_beyond_32_bits_stays_long", "Cache-Control: max-age=4294967296\r\n",
                       100 * second, false, true}),
    [](const ::testing::TestParamInfo<freshness_case>& info) { return std::string(info.param.name); });

TEST_F(store_test, misses_unknown_keys_and_heads_that_do_not_match) {
  ASSERT_TRUE(store.add(head("GET http://h.test/p HTTP/1.1\r\nCookie: a\r\n\r\n"),
                        dir.write("r", stored_response)));
  cache::store::lookup_guard guard(store);
  EXPECT_NE(store.lookup(head("GET http://h.test/p HTTP/1.1\r\nCookie: a\r\n\r\n"), false), nullptr);
  EXPECT_EQ(store.lookup(head("GET http://h.test/q HTTP/1.1\r\nCookie: a\r\n\r\n"), false), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(store.lookup(head("GET http://h.test/p HTTP/1.1\r\nCookie: b\r\n\r\n"), false), nullptr);
  testing::internal::GetCapturedStdout();
  // Same key (port 80 implicit), but the request line differs byte for byte.
  EXPECT_EQ(store.lookup(head("GET http://h.test:80/p HTTP/1.1\r\nCookie: a\r\n\r\n"), false), nullptr);
}

// ---- adding ----

TEST_F(store_test, add_refuses_missing_files_and_offsets_past_the_end) {
  const auto request = head("GET http://h.test/p HTTP/1.1\r\n\r\n");
  EXPECT_FALSE(store.add(request, dir.path("missing")));
  EXPECT_FALSE(store.add(request, dir.write("short", "abc"), 4));
  EXPECT_FALSE(store.add(request, dir.path("")));  // a directory
  EXPECT_TRUE(store.entries.empty());
  EXPECT_EQ(log.count("Cannot store http://h.test/p in the cache: unreadable file or offset past its "
                      "end (" + dir.path("missing") + ")"),
            1);
  EXPECT_TRUE(store.add(request, dir.path("short"), 3));  // the end itself: an empty response
}

TEST_F(store_test, add_replaces_the_entry_of_the_same_key_and_leaves_lookups_unlocked) {
  ASSERT_TRUE(store.add(head("GET http://h.test/p HTTP/1.1\r\n\r\n"), dir.write("one", "1")));
  ASSERT_TRUE(store.add(head("GET http://H.TEST:80/p HTTP/1.1\r\n\r\n"), dir.write("two", "2"), 0));
  ASSERT_EQ(store.entries.size(), 1u);
  EXPECT_EQ(store.entries.begin()->first, "http://h.test/p");
  EXPECT_EQ(store.entries.begin()->second.file, dir.path("two"));
  EXPECT_FALSE(store.lock_lookups.load());
  EXPECT_EQ(store.active_lookups.load(), 0);
}

// ---- file streams ----

TEST_F(store_test, filestream_reads_from_the_offset_and_counts_itself) {
  cache::entry stored;
  stored.file = dir.write("r", "GARBAGE" + stored_response);
  stored.offset = 7;
  {
    auto stream = std::make_shared<cache::filestream>(stored);
    ASSERT_FALSE(stream->fail());
    EXPECT_EQ(stream->entry, &stored);
    EXPECT_EQ(stored.readers->load(), 1);
    {
      cache::filestream second(stored);
      EXPECT_EQ(stored.readers->load(), 2);
    }
    EXPECT_EQ(rest_of(*stream), stored_response);
  }
  EXPECT_EQ(stored.readers->load(), 0);
}

TEST_F(store_test, filestream_fails_quietly_on_unreadable_files) {
  cache::entry missing;
  missing.file = dir.path("missing");
  cache::entry directory;
  directory.file = dir.path("");
  for (const cache::entry* stored : {&missing, &directory}) {
    {
      cache::filestream stream(*stored);
      EXPECT_TRUE(stream.fail()) << stored->file;
    }
    EXPECT_EQ(stored->readers->load(), 0);
  }
}

TEST_F(store_test, filestream_outlives_its_entry) {
  ASSERT_TRUE(store.add(head("GET http://h.test/p HTTP/1.1\r\n\r\n"), dir.write("one", "first")));
  std::shared_ptr<cache::filestream> stream;
  std::shared_ptr<cache::reader_count> readers;
  {
    cache::store::lookup_guard guard(store);
    const auto* found = store.lookup(head("GET http://h.test/p HTTP/1.1\r\n\r\n"), false);
    ASSERT_NE(found, nullptr);
    stream = std::make_shared<cache::filestream>(*found);
    readers = found->readers;
  }
  ASSERT_TRUE(store.add(head("GET http://h.test/p HTTP/1.1\r\n\r\n"), dir.write("two", "second")));
  EXPECT_EQ(rest_of(*stream), "first");
  stream.reset();  // must not touch the replaced entry
  EXPECT_EQ(readers->load(), 0);
}

// ---- lookups while the store changes ----

TEST_F(store_test, add_waits_for_a_lookup_that_started_without_the_lock) {
  const auto request = head("GET http://h.test/p HTTP/1.1\r\n\r\n");
  const std::string file = dir.write("r", stored_response);
  std::future<bool> writer;
  {
    cache::store::lookup_guard guard(store);
    EXPECT_EQ(store.active_lookups.load(), 1);
    writer = std::async(std::launch::async, [&] { return store.add(request, file); });
    // The writer raises the flag, then has to wait for this lookup.
    EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
    EXPECT_TRUE(store.entries.empty());
  }
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(store.entries.size(), 1u);
}

TEST_F(store_test, lookups_hold_the_lock_shared_while_lock_lookups_is_set) {
  store.lock_lookups = true;
  const auto request = head("GET http://h.test/p HTTP/1.1\r\n\r\n");
  const std::string file = dir.write("r", stored_response);
  std::future<bool> writer;
  {
    cache::store::lookup_guard first(store);
    cache::store::lookup_guard second(store);  // shared: both at once
    EXPECT_EQ(store.active_lookups.load(), 2);
    writer = std::async(std::launch::async, [&] { return store.add(request, file); });
    EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  }
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(writer.get());
  EXPECT_TRUE(store.lock_lookups.load());  // set by the owner, so it stays set
  EXPECT_EQ(store.active_lookups.load(), 0);
}

TEST_F(store_test, concurrent_lookups_and_replacements_stay_consistent) {
  const auto request = head("GET http://h.test/p HTTP/1.1\r\n\r\n");
  const std::string files[] = {dir.write("a", "response A"), dir.write("b", "response B")};
  ASSERT_TRUE(store.add(request, files[0]));

  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        std::shared_ptr<cache::filestream> stream;
        {
          cache::store::lookup_guard guard(store);
          const auto* found = store.lookup(request, false);
          if (!found) {
            failed = true;
            return;
          }
          stream = std::make_shared<cache::filestream>(*found);
        }
        const std::string body = rest_of(*stream);
        if (body != "response A" && body != "response B") failed = true;
      }
    });
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(store.add(request, files[i % 2]));
  for (auto& reader : readers) reader.join();
  EXPECT_FALSE(failed.load());
  EXPECT_EQ(store.active_lookups.load(), 0);
  EXPECT_EQ(store.entries.size(), 1u);
}

}  // namespace
