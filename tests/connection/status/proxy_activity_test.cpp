// The counters behind the status page: the minute ring, the bounded table of sites, and
// the JSON and chart made from them.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "connection/status/activity_chart.hpp"
#include "connection/status/proxy_activity.hpp"
#include "connection/status/status_json.hpp"

namespace {

using status::proxy_activity;
using std::chrono::minutes;
using std::chrono::seconds;

const proxy_activity::clock::time_point start{};

TEST(proxy_activity, keeps_one_hour_of_minutes_and_forgets_older_ones) {
  proxy_activity activity(start);
  activity.count_filtered_page("a.example", true, 3, false, start + seconds(10));
  activity.count_filtered_page("a.example", false, 0, false, start + seconds(50));
  activity.count_filtered_page("b.example", true, 1, false, start + minutes(30));

  auto s = activity.snapshot(start + minutes(30) + seconds(5));
  ASSERT_EQ(s.last_hour.size(), 60u);
  EXPECT_EQ(s.last_hour[59].pages_filtered, 1u);   // minute 30: now
  EXPECT_EQ(s.last_hour[29].pages_filtered, 2u);   // minute 0
  EXPECT_EQ(s.last_hour[29].widgets_removed, 3u);
  EXPECT_EQ(s.pages_filtered, 3u);
  EXPECT_EQ(s.pages_changed, 2u);
  EXPECT_EQ(s.widgets_removed, 4u);

  // Minute 60 takes minute 0's place in the ring: minute 0 is out of the hour.
  activity.count_filtered_page("c.example", true, 7, false, start + minutes(60));
  s = activity.snapshot(start + minutes(60));
  EXPECT_EQ(s.last_hour[59].widgets_removed, 7u);
  EXPECT_EQ(s.last_hour[29].pages_filtered, 1u);   // minute 30
  std::uint64_t in_hour = 0;
  for (const auto& m : s.last_hour) in_hour += m.pages_filtered;
  EXPECT_EQ(in_hour, 2u);
  // A quiet stretch longer than the ring leaves nothing behind.
  s = activity.snapshot(start + minutes(200));
  for (const auto& m : s.last_hour) EXPECT_EQ(m.pages_filtered, 0u);
  EXPECT_EQ(s.pages_filtered, 4u);  // the totals stay
}

TEST(proxy_activity, ranks_sites_by_widgets_removed_within_bounds) {
  proxy_activity activity(start);
  for (std::size_t i = 0; i < proxy_activity::sites_kept + 50; ++i) {
    activity.count_filtered_page("site" + std::to_string(i) + ".example", true, 1, false, start);
  }
  activity.count_filtered_page("busy.example", true, 40, false, start);
  activity.count_filtered_page("busier.example", true, 50, false, start);
  activity.count_filtered_page("nothing-removed.example", false, 0, false, start);
  activity.count_filtered_page("failed.example", false, 0, true, start);

  const auto s = activity.snapshot(start);
  ASSERT_EQ(s.top_sites.size(), proxy_activity::top_sites_shown);
  EXPECT_EQ(s.top_sites[0].host, "busier.example");
  EXPECT_EQ(s.top_sites[1].host, "busy.example");
  EXPECT_EQ(s.top_sites[1].widgets_removed, 40u);
  EXPECT_EQ(s.sent_unfiltered_filter_failed, 1u);
  EXPECT_EQ(s.widgets_removed, proxy_activity::sites_kept + 50 + 90);
}

// Host names are the bytes browsers sent: characters in UTF-8 come through as they are,
// bytes that are no part of one as U+FFFD, and the text is always valid JSON.
TEST(status_json, is_valid_json_whatever_the_host_names) {
  const struct {
    std::string host, parsed;
  } cases[] = {
      {"quote\"back\\slash\x01.example", "quote\"back\\slash\x01.example"},
      {"caf\xc3\xa9.example", "caf\xc3\xa9.example"},
      {"\xe4\xbe\x8b\xf0\x9f\x98\x80.example", "\xe4\xbe\x8b\xf0\x9f\x98\x80.example"},
      {"cut\xc3.x\xff\xed\xa0\x80.example",
       "cut\xef\xbf\xbd.x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.example"},
  };
  for (const auto& c : cases) {
    proxy_activity activity(start);
    activity.count_session();
    activity.count_request();
    activity.count_filtered_page(c.host, true, 2, false, start);
    const std::string json = status::status_json(activity.snapshot(start + seconds(90)), "0.4");
    boost::system::error_code error;
    const boost::json::value parsed = boost::json::parse(json, error);
    ASSERT_FALSE(error) << json;
    const auto& o = parsed.as_object();
    EXPECT_EQ(o.at("version").as_string(), "0.4");
    EXPECT_EQ(o.at("uptime_seconds").as_int64(), 90);
    EXPECT_EQ(o.at("sessions").as_int64(), 1);
    EXPECT_EQ(o.at("top_sites").as_array()[0].as_object().at("host").as_string(), c.parsed)
        << json;
    EXPECT_EQ(json.back(), '\n');
  }
}

TEST(activity_chart, draws_a_bar_for_each_busy_minute_and_names_the_peaks) {
  std::vector<status::minute_counts> hour(60);
  hour[10] = {2, 5};
  hour[59] = {4, 1};
  const std::string svg = status::activity_chart_svg(hour);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  std::size_t bars = 0;
  for (auto at = svg.find("fill=\"#7a9cc6\"/>"); at != std::string::npos;
       at = svg.find("fill=\"#7a9cc6\"/>", at + 1)) {
    ++bars;
  }
  EXPECT_EQ(bars, 2u);
  EXPECT_NE(svg.find("busiest minute: 4)"), std::string::npos);
  EXPECT_NE(svg.find("busiest minute: 5)"), std::string::npos);
  // The busiest minute's bar fills the plot.
  EXPECT_NE(svg.find("y=\"24.0\" width=\"8.0\" height=\"110.0\""), std::string::npos);
}

}  // namespace
