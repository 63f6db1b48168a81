#include "http/headers_map.hpp"

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstring>
#include <quarn/quarn>
#include <string_view>

#include "http/ascii_text.hpp"
#include "http/loggable_text.hpp"

namespace {

// Two memchr scans: find_first_of with a two-byte set calls memchr once per byte.
bool holds_line_break(std::string_view text) {
  return std::memchr(text.data(), '\r', text.size()) != nullptr ||
         std::memchr(text.data(), '\n', text.size()) != nullptr;
}

/// A header name folded to lower case; short names (all real ones) stay on the stack.
class folded_name {
 public:
  explicit folded_name(std::string_view name) {
    if (name.size() > sizeof(short_)) {
      long_ = http_text::to_lower(std::string(name));
      view_ = long_;
      return;
    }
    for (std::size_t i = 0; i < name.size(); ++i) short_[i] = http_text::lower_byte(name[i]);
    view_ = std::string_view(short_, name.size());
  }
  folded_name(const folded_name&) = delete;
  folded_name& operator=(const folded_name&) = delete;

  std::string_view view() const { return view_; }

 private:
  char short_[64];
  std::string long_;
  std::string_view view_;
};

/// `name` in any letter case equals `lower` (given in lower case).
bool is_named(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (http_text::lower_byte(name[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

headers_map::~headers_map() = default;

bool headers_map::parse(const std::string& buffer, const std::string& eol) {
  clear();
  if (eol.empty()) return false;
  const std::string terminator = eol + eol;
  const auto head_end = buffer.find(terminator);
  const auto first_lf = buffer.find('\n');
  first_line_ = http_text::trim(buffer.substr(0, first_lf));
  if (head_end == std::string::npos || first_lf == std::string::npos) return false;
  // A CR inside the first line would end it early for the next hop, which would then
  // read the rest of it as a header line (the line is forwarded as received).
  if (holds_line_break(first_line_)) {
    quarn::log(quarn::error, boost::format("Could not parse first line: %1%") % first_line_);
    return false;
  }
  if (first_lf >= head_end) return true;  // no header lines

  bool result = true;
  // The line before was a credential's: a folded line goes on its value.
  bool follows_secret = false;
  // Each line of the block between the first line and the empty line, split at `eol`.
  const std::string_view block(buffer.data() + first_lf + 1, head_end - first_lf - 1);
  for (std::size_t start = 0;;) {
    const std::size_t at = block.find(eol, start);
    const std::string_view line =
        block.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    const bool secret = http_log::names_secret_header(line) ||
                        (follows_secret && !line.empty() && (line[0] == ' ' || line[0] == '\t'));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon + 2 >= line.size()) {
      quarn::log(quarn::error, boost::format("Could not parse header line: %1%") %
                                   http_log::loggable_header_line(line, follows_secret));
      result = false;
    } else {
      const std::string_view name = line.substr(0, colon);
      const auto value_start = line[colon + 1] == ' ' ? colon + 2 : colon + 1;
      const std::string_view value = http_text::trimmed(line.substr(value_start));
      // A CR or LF left inside a line (mixed line ends) would become a line break of
      // its own when the head is written out again, smuggling in a header nobody sent.
      if (holds_line_break(name) || holds_line_break(value)) {
        quarn::log(quarn::error, boost::format("Could not parse header line: %1%") %
                                   http_log::loggable_header_line(line, follows_secret));
        result = false;
      } else {
        store(name, value);
      }
    }
    follows_secret = secret;
    if (at == std::string_view::npos) break;
    start = at + eol.size();
  }
  return result && content_lengths_agree();
}

bool headers_map::content_lengths_agree() const {
  const std::string first = get_header("Content-Length");
  for (const auto& [name, value] : headers_) {
    // Both lines are forwarded; a peer reading the other one would frame the body
    // differently from us.
    if (is_named(name, "content-length") && value != first) {
      quarn::log(quarn::error,
                 boost::format("Conflicting Content-Length values: %1% and %2%") % first % value);
      return false;
    }
  }
  return true;
}

bool headers_map::content_lengths_conflict() const {
  const std::string first = get_header("Content-Length");
  for (const auto& [name, value] : headers_) {
    if (is_named(name, "content-length") && value != first) return true;
  }
  return false;
}

void headers_map::add_header(const std::string& name, const std::string& value) {
  store(name, http_text::trimmed(value));
}

void headers_map::store(std::string_view name, std::string_view trimmed_value) {
  spare_lines_.insert(headers_, name, trimmed_value);
  spare_lookups_.insert(lower_headers_, folded_name(name).view(), trimmed_value);
}

headers_map::lookup_lines::const_iterator headers_map::find_lower(std::string_view name) const {
  return lower_headers_.find(folded_name(name).view());
}

std::string headers_map::get_header(const std::string& name) const {
  const auto found = find_lower(name);
  return found == lower_headers_.end() ? std::string() : found->second;
}

bool headers_map::has_header(const std::string& name) const {
  return find_lower(name) != lower_headers_.end();
}

void headers_map::remove_header(const std::string& name) {
  const folded_name lower(name);
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (is_named(it->first, lower.view())) {
      it = headers_.erase(it);
    } else {
      ++it;
    }
  }
  const auto found = lower_headers_.find(lower.view());
  if (found != lower_headers_.end()) lower_headers_.erase(found);
}

void headers_map::set_header(const std::string& name, const std::string& value) {
  remove_header(name);
  headers_.emplace(name, value);
  lower_headers_[http_text::to_lower(name)] = value;
}

std::uint64_t headers_map::content_length() const {
  const std::string text = get_header("Content-Length");
  // lexical_cast alone would take "+5" and turn "-1" into 2^64-1.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw boost::bad_lexical_cast(typeid(std::string), typeid(std::uint64_t));
  }
  return boost::lexical_cast<std::uint64_t>(text);
}


bool headers_map::expects_continue() const { return get_header("Expect") == "100-continue"; }

std::string headers_map::to_string() const {
  std::string text = first_line_;
  text += "\r\n";
  for (const auto& [name, value] : headers_) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

void headers_map::clear() {
  spare_lines_.take_all(headers_);
  spare_lookups_.take_all(lower_headers_);
  first_line_.clear();
}
