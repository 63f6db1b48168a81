#include "http/headers_map.hpp"

#include <vector>

#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>
#include <quarn/quarn>

#include "http/ascii_text.hpp"

namespace {

/// Splits at every occurrence of `separator`; adjacent separators give empty pieces.
std::vector<std::string> split_lines(const std::string& block, const std::string& separator) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = block.find(separator, start);
    if (at == std::string::npos) {
      lines.push_back(block.substr(start));
      return lines;
    }
    lines.push_back(block.substr(start, at - start));
    start = at + separator.size();
  }
}

bool holds_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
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
  const std::string block = buffer.substr(first_lf + 1, head_end - first_lf - 1);
  for (const std::string& line : split_lines(block, eol)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon + 2 >= line.size()) {
      quarn::log(quarn::error, boost::format("Could not parse header line: %1%") % line);
      result = false;
      continue;
    }
    const std::string name = line.substr(0, colon);
    const auto value_start = line[colon + 1] == ' ' ? colon + 2 : colon + 1;
    const std::string value = http_text::trim(line.substr(value_start));
    // A CR or LF left inside a line (mixed line ends) would become a line break of its
    // own when the head is written out again, smuggling in a header nobody sent.
    if (holds_line_break(name) || holds_line_break(value)) {
      quarn::log(quarn::error, boost::format("Could not parse header line: %1%") % line);
      result = false;
      continue;
    }
    add_header(name, value);
  }
  return result && content_lengths_agree();
}

bool headers_map::content_lengths_agree() const {
  const std::string first = get_header("Content-Length");
  for (const auto& [name, value] : headers_) {
    // Both lines are forwarded; a peer reading the other one would frame the body
    // differently from us.
    if (http_text::to_lower(name) == "content-length" && value != first) {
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
    if (http_text::to_lower(name) == "content-length" && value != first) return true;
  }
  return false;
}

void headers_map::add_header(const std::string& name, const std::string& value) {
  const std::string trimmed = http_text::trim(value);
  headers_.emplace(name, trimmed);
  lower_headers_.emplace(http_text::to_lower(name), trimmed);
}

std::string headers_map::get_header(const std::string& name) const {
  const auto found = lower_headers_.find(http_text::to_lower(name));
  return found == lower_headers_.end() ? std::string() : found->second;
}

bool headers_map::has_header(const std::string& name) const {
  return lower_headers_.count(http_text::to_lower(name)) != 0;
}

void headers_map::remove_header(const std::string& name) {
  const std::string lower = http_text::to_lower(name);
  for (auto it = headers_.begin(); it != headers_.end();) {
    if (http_text::to_lower(it->first) == lower) {
      it = headers_.erase(it);
    } else {
      ++it;
    }
  }
  lower_headers_.erase(lower);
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

bool headers_map::is_chunked() const { return get_header("Transfer-Encoding") == "chunked"; }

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
  headers_.clear();
  first_line_.clear();
  lower_headers_.clear();
}
