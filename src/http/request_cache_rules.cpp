// The questions the response cache asks of a request head.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "http/ascii_text.hpp"
#include "http/request_headers_map.hpp"

namespace {

/// Longest User-Agent compared by edit distance. Longer values must be byte-equal to
/// match, which keeps a lookup within about 512 x 512 steps and 2 KiB of memory whatever
/// a browser sends.
constexpr std::size_t edit_distance_cap = 512;

/// Levenshtein distance (single-byte insertions, deletions and substitutions), giving up
/// with `limit + 1` as soon as the distance must exceed `limit`. One row of the table is
/// kept, over the shorter text.
std::size_t bounded_edit_distance(const std::string& a, const std::string& b, std::size_t limit) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.size() - shorter.size() > limit) return limit + 1;

  std::vector<std::size_t> row(shorter.size() + 1);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = i;
  for (std::size_t j = 1; j <= longer.size(); ++j) {
    std::size_t diagonal = row[0];
    row[0] = j;
    std::size_t row_min = row[0];
    for (std::size_t i = 1; i < row.size(); ++i) {
      const std::size_t above = row[i];
      const std::size_t substitution = diagonal + (shorter[i - 1] == longer[j - 1] ? 0 : 1);
      row[i] = std::min({above + 1, row[i - 1] + 1, substitution});
      diagonal = above;
      row_min = std::min(row_min, row[i]);
    }
    // Values never shrink from one row to the next.
    if (row_min > limit) return limit + 1;
  }
  return row.back();
}

/// Whether the stored User-Agent is close enough to the new one: at most a quarter of the
/// new value's length in edits.
bool user_agents_match(const std::string& current, const std::string& stored) {
  if (current.size() > edit_distance_cap || stored.size() > edit_distance_cap) {
    return current == stored;
  }
  const std::size_t limit = current.size() / 4;
  return bounded_edit_distance(stored, current, limit) <= limit;
}

/// Every value of the header `lower_name` (any spelling), in the head's line order.
std::vector<std::string> values_of(const headers_map& head, const std::string& lower_name) {
  std::vector<std::string> values;
  for (const auto& [name, value] : head.headers()) {
    if (http_text::to_lower(name) == lower_name) values.push_back(value);
  }
  return values;
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ", ";
    text += value;
  }
  return text;
}

/// The line that tells a developer why a stored response was not used. It goes to
/// standard output, not to the log, and is written in one piece so lines of concurrent
/// lookups do not interleave.
void report_mismatch(const std::string& name, const std::string& current,
                     const std::string& stored) {
  std::cout << (name + " : " + current + " != " + stored + "\n") << std::flush;
}

}  // namespace

bool request_headers_map::is_get() const { return method_ == "GET"; }

std::string request_headers_map::cache_key(const std::string& scheme) const {
  // Port 80 is left out, so a target that names it and one that doesn't share a key.
  std::string origin = scheme + "://" + host_;
  if (port_ != "80") origin += ":" + port_;
  return http_text::to_lower(origin) + path_;
}

bool request_headers_map::matches(const request_headers_map& stored) const {
  if (first_line_ != stored.first_line_ || version_ != stored.version_ ||
      method_ != stored.method_ || path_ != stored.path_ || host_ != stored.host_ ||
      port_ != stored.port_) {
    return false;
  }

  // A name may come in several lines or spellings; each name is compared once, over all
  // of its values, so a repeated header (two Cookie lines) is judged as a whole.
  std::vector<std::string> compared;
  for (const auto& [name, stored_value] : stored.headers()) {
    const std::string lower = http_text::to_lower(name);
    if (std::find(compared.begin(), compared.end(), lower) != compared.end()) continue;
    compared.push_back(lower);

    if (lower == "user-agent") {
      const std::string current = get_header(name);
      const std::string kept = stored.get_header(name);
      if (!user_agents_match(current, kept)) {
        report_mismatch(name, current, kept);
        return false;
      }
    } else if (lower == "referer" || lower == "accept") {
      continue;
    } else {
      const auto current = values_of(*this, lower);
      const auto kept = values_of(stored, lower);
      // An absent header reads as an empty value, as get_header gives it.
      const bool same = current == kept || (current.empty() && kept == std::vector<std::string>{""});
      if (!same) {
        report_mismatch(name, joined(current), joined(kept));
        return false;
      }
    }
  }
  return true;
}

std::optional<long> request_headers_map::max_age() const {
  const std::string control = get_header("Cache-Control");
  const auto directive = control.find("max-age");
  if (directive != std::string::npos) {
    const auto equals = control.find('=', directive);
    if (equals != std::string::npos) return std::strtol(control.c_str() + equals + 1, nullptr, 10);
  }
  if (http_text::to_lower(control).find("no-cache") != std::string::npos) return 0;
  if (http_text::to_lower(get_header("Pragma")).find("no-cache") != std::string::npos) return 0;
  return std::nullopt;
}
