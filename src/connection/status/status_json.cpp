#include "connection/status/status_json.hpp"

#include <cstdio>

namespace status {

namespace {

/// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Host names are ASCII; anything else is written as a code point of its byte.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string field(const char* name, std::uint64_t value) {
  return std::string("\"") + name + "\":" + std::to_string(value);
}

}  // namespace

std::string status_json(const activity_snapshot& a, const std::string& version) {
  std::string json = "{\"version\":" + json_string(version) + "," +
                     field("uptime_seconds", static_cast<std::uint64_t>(a.uptime.count())) + "," +
                     field("sessions", a.sessions) + "," + field("requests", a.requests) + "," +
                     field("pages_filtered", a.pages_filtered) + "," +
                     field("pages_changed", a.pages_changed) + "," +
                     field("widgets_removed", a.widgets_removed) + "," +
                     field("sent_unfiltered_too_big", a.sent_unfiltered_too_big) + "," +
                     field("sent_unfiltered_filter_failed", a.sent_unfiltered_filter_failed) + "," +
                     field("compressed_sent_as_received", a.compressed_sent_as_received) +
                     ",\"last_hour\":[";
  for (std::size_t i = 0; i < a.last_hour.size(); ++i) {
    if (i > 0) json += ',';
    json += "{" + field("pages_filtered", a.last_hour[i].pages_filtered) + "," +
            field("widgets_removed", a.last_hour[i].widgets_removed) + "}";
  }
  json += "],\"top_sites\":[";
  for (std::size_t i = 0; i < a.top_sites.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"host\":" + json_string(a.top_sites[i].host) + "," +
            field("widgets_removed", a.top_sites[i].widgets_removed) + "}";
  }
  return json + "]}\n";
}

}  // namespace status
