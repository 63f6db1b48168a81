#include "connection/page/url_blacklist_check.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/format.hpp>
#include <boost/xpressive/xpressive_dynamic.hpp>
#include <quarn/quarn>

#include "config/settings.hpp"

namespace xp = boost::xpressive;

namespace {

using compiled_pattern = std::shared_ptr<const xp::sregex>;

/// Pattern lists that failed to compile as a whole, and every pattern of them compiled
/// on its own (null when it does not compile). Shared by all sessions; touched only
/// once a list has been found broken.
struct fallback_state {
  std::mutex lock;
  std::set<std::vector<std::string>> broken_lists;
  std::map<std::string, compiled_pattern> patterns;
};

fallback_state& fallback() {
  static fallback_state state;
  return state;
}

/// Lets the common case (no broken list anywhere) skip the lock.
std::atomic<bool> any_broken_list{false};

bool is_known_broken(const std::vector<std::string>& patterns) {
  if (!any_broken_list.load()) return false;
  auto& state = fallback();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.broken_lists.count(patterns) != 0;
}

/// The patterns of a broken list, each compiled once; bad ones are logged the first time.
std::vector<compiled_pattern> compile_each(const std::vector<std::string>& patterns,
                                           int session_id) {
  auto& state = fallback();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.broken_lists.insert(patterns).second) any_broken_list.store(true);
  std::vector<compiled_pattern> compiled;
  for (const auto& pattern : patterns) {
    auto found = state.patterns.find(pattern);
    if (found == state.patterns.end()) {
      compiled_pattern regex;
      try {
        regex = std::make_shared<const xp::sregex>(xp::sregex::compile(pattern));
      } catch (const xp::regex_error& e) {
        quarn::log(quarn::error,
                   boost::format("[%1%]Invalid url_blacklist pattern, ignored (%2%): %3%") %
                       session_id % pattern % e.what());
      }
      found = state.patterns.emplace(pattern, regex).first;
    }
    compiled.push_back(found->second);
  }
  return compiled;
}

}  // namespace

bool is_url_blacklisted_safely(const settings& settings, const std::string& url, int session_id) {
  if (!is_known_broken(settings.url_blacklist)) {
    try {
      return settings.is_url_blacklisted(url);
    } catch (const xp::regex_error&) {
      // Falls through: the list is checked pattern by pattern from now on.
    }
  }
  for (const auto& regex : compile_each(settings.url_blacklist, session_id)) {
    if (regex && xp::regex_search(url, *regex)) return true;
  }
  return false;
}
