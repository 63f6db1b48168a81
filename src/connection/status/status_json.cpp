#include "connection/status/status_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace status {

namespace {

/// Length of the UTF-8 sequence starting at `at`, or 0 when the bytes there are none
/// (a stray continuation byte, a cut or overlong sequence, a surrogate, past U+10FFFF).
std::size_t utf8_sequence(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  }
  return length;
}

/// `text` as UTF-8: a host name is whatever bytes the browser sent, and JSON text is
/// UTF-8, so each byte that is no part of a character becomes U+FFFD.
std::string as_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence(text, at);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace

std::string status_json(const activity_snapshot& a, const std::string& version) {
  boost::json::array last_hour;
  for (const auto& minute : a.last_hour) {
    last_hour.push_back({{"pages_filtered", minute.pages_filtered},
                         {"widgets_removed", minute.widgets_removed}});
  }
  boost::json::array top_sites;
  for (const auto& site : a.top_sites) {
    top_sites.push_back(
        {{"host", as_utf8(site.host)}, {"widgets_removed", site.widgets_removed}});
  }
  boost::json::object json{
      {"version", as_utf8(version)},
      {"uptime_seconds", static_cast<std::uint64_t>(a.uptime.count())},
      {"sessions", a.sessions},
      {"requests", a.requests},
      {"pages_filtered", a.pages_filtered},
      {"pages_changed", a.pages_changed},
      {"widgets_removed", a.widgets_removed},
      {"sent_unfiltered_too_big", a.sent_unfiltered_too_big},
      {"sent_unfiltered_filter_failed", a.sent_unfiltered_filter_failed},
      {"compressed_sent_as_received", a.compressed_sent_as_received},
      {"last_hour", std::move(last_hour)},
      {"top_sites", std::move(top_sites)},
  };
  if (a.last_reload) {
    const auto& reload = *a.last_reload;
    json["last_reload"] = {
        {"unix_time", std::chrono::duration_cast<std::chrono::seconds>(
                          reload.when.time_since_epoch())
                          .count()},
        {"applied", reload.applied},
        {"detail", as_utf8(reload.detail)}};
  }
  return boost::json::serialize(json) + "\n";
}

}  // namespace status
