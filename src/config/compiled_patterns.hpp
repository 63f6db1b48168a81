#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/xpressive/xpressive_dynamic.hpp>

/// One pattern list of the settings compiled: the patterns that compile, and those
/// that do not with the engine's reason. Made once, then only read.
class compiled_patterns {
 public:
  /// A pattern that does not compile.
  struct invalid_pattern {
    std::size_t index;   ///< its place in the list, from 0
    std::string pattern;
    std::string reason;  ///< the engine's
  };

  /// Compiles `patterns`, logging "Compiling regular expressions" when there are any.
  explicit compiled_patterns(const std::vector<std::string>& patterns);
  compiled_patterns(const compiled_patterns&) = delete;
  compiled_patterns& operator=(const compiled_patterns&) = delete;

  /// The patterns that do not compile, in list order.
  const std::vector<invalid_pattern>& invalid() const { return invalid_; }

  /// True when one of the patterns that compile is found anywhere in `text`.
  bool any_search(const std::string& text) const;
  /// True when one of the patterns that compile matches the whole of `text`.
  bool any_full_match(const std::string& text) const;

  /// True at the first call only, from any thread: the invalid patterns are logged by
  /// whoever first finds them in use, once.
  bool first_report() const { return !reported_.exchange(true); }

 private:
  std::vector<boost::xpressive::sregex> regexes_;
  std::vector<invalid_pattern> invalid_;
  mutable std::atomic<bool> reported_{false};
};
