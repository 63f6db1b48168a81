// Request targets: split_url never throws and its pieces are the target's own bytes.

#include "fuzz_support.hpp"
#include "http/url_parts.hpp"

namespace {

// True when `tail` is a suffix of `text`; an empty tail always matches.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  const url_parts parts = split_url(target);
  if (target.empty()) {
    fuzz::check(parts.host.empty() && parts.port.empty() && parts.path.empty() &&
                    parts.query.empty() && parts.scheme.empty(),
                "empty target gave pieces");
    return 0;
  }
  fuzz::check(parts.query.empty() || parts.query[0] == '?', "query without ?");
  fuzz::check(parts.path.empty() || parts.path[0] == '/', "path without /");
  fuzz::check(parts.path.find('?') == std::string::npos, "path holds the query");
  fuzz::check(parts.scheme.find_first_of("/?") == std::string::npos, "scheme holds / or ?");
  fuzz::check(parts.host.find_first_of("/?") == std::string::npos, "host holds / or ?");
  fuzz::check(parts.port.find_first_of("/?") == std::string::npos, "port holds / or ?");
  fuzz::check(ends_with(target, parts.path + parts.query), "path and query are not the tail");

  // The target is exactly the pieces put back together.
  std::string joined;
  const auto colon = target.find(':');
  // A scheme counts only if the first ':' comes before any '/' or '?' and is followed by "://"
  // plus at least one more byte. If there is no colon, both finds give npos, and `npos < npos` is
  // false.
  const bool has_scheme = colon < target.find_first_of("/?") && target.size() - colon >= 4 &&
                          target.compare(colon, 3, "://") == 0;
  if (has_scheme) joined = parts.scheme + "://";
  joined += parts.host;
  const std::size_t authority_end = joined.size();
  if (target.compare(0, authority_end, joined) == 0 && target.size() > authority_end &&
      target[authority_end] == ':') {
    joined += ':' + parts.port;
  } else {
    // A target with no port written must still report port "80".
    fuzz::check(parts.port == "80", "port without a colon is not 80");
  }
  joined += parts.path + parts.query;
  fuzz::check(joined == target, "pieces do not make up the target");
  return 0;
}
