#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/xpressive/xpressive_dynamic.hpp>

/// A list of compiled patterns built once, on first use, and only read after
/// that. It is published only when complete, so a reader never sees it half
/// filled. Copies share the compiled list.
class regex_cache {
 public:
  using regex_list = std::vector<boost::xpressive::sregex>;

  regex_cache() = default;
  regex_cache(const regex_cache& other);
  regex_cache& operator=(const regex_cache& other);

  /// True until the list has been compiled.
  bool empty() const;

  /// The compiled `patterns`, compiling them on first use under the lock
  /// shared by all caches and logging "Compiling regular expressions".
  /// Throws boost::xpressive::regex_error for an invalid pattern; the cache
  /// then stays empty and the next call tries again.
  const regex_list& get(const std::vector<std::string>& patterns) const;

  /// True when one of the compiled `patterns` is found anywhere in `text`.
  /// An empty pattern list gives false without compiling or logging.
  bool any_search(const std::vector<std::string>& patterns, const std::string& text) const;

  /// As `any_search`, but a pattern that does not compile is logged at error when
  /// the list is compiled (so once), naming `list_name`, and left out; never throws.
  bool any_search_skipping_invalid(const std::vector<std::string>& patterns,
                                   const std::string& text, const char* list_name) const;

 private:
  /// Compiles and publishes `patterns` unless done already. With `skip_invalid_of`
  /// null an invalid pattern throws; otherwise it is logged under that list name.
  const regex_list& fill(const std::vector<std::string>& patterns,
                         const char* skip_invalid_of) const;
  bool search(const std::vector<std::string>& patterns, const std::string& text,
              const char* skip_invalid_of) const;

  /// Owner of the published list; written under the cache lock only.
  mutable std::shared_ptr<const regex_list> owner_;
  /// The published list, or null while not yet compiled.
  mutable std::atomic<const regex_list*> published_{nullptr};
};
