// config.xml as a user may have edited it: loading never crashes, and whatever
// loads saves and loads back to the same settings.

#include <sstream>
#include <string>

#include "config/config.hpp"
#include "filters/filter.hpp"
#include "fuzz_support.hpp"

namespace {

/// A comparable text form of one filter list.
std::string describe(const std::vector<std::shared_ptr<filter>>& list) {
  std::string text;
  for (const auto& f : list) text += "[" + f->name() + "][" + f->description_html() + "]";
  return text;
}

void check_same(const settings& a, const settings& b) {
  fuzz::check(a.use_fetching == b.use_fetching, "use_fetching changed");
  fuzz::check(a.incoming_whitelist == b.incoming_whitelist, "incoming_whitelist changed");
  fuzz::check(a.user_agent_whitelist_for_filtering == b.user_agent_whitelist_for_filtering,
              "user agent list changed");
  fuzz::check(a.url_blacklist == b.url_blacklist, "url_blacklist changed");
  fuzz::check(describe(a.filters) == describe(b.filters), "filters changed");
  fuzz::check(describe(a.filters_append_on_match) == describe(b.filters_append_on_match),
              "append-on-match filters changed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Streams instead of files: the loader is the same code the file versions call,
  // and a run is not bound by the disk.
  std::istringstream input(std::string(reinterpret_cast<const char*>(data), size),
                           std::ios::in | std::ios::binary);
  settings loaded;
  try {
    loaded = load_settings(input);
  } catch (...) {
    return 0;  // refused: start-up writes the standard file instead
  }
  // A loaded file is written back in the stored order (regex filters first), which
  // must load again to the same settings.
  std::ostringstream saved(std::ios::out | std::ios::binary);
  save_settings(loaded, saved);
  std::istringstream saved_input(saved.str(), std::ios::in | std::ios::binary);
  const settings again = load_settings(saved_input);
  check_same(loaded, again);
  return 0;
}
