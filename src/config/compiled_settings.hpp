#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/compiled_patterns.hpp"
#include "config/settings.hpp"
#include "config/parent_proxy.hpp"
#include "filters/filter.hpp"

/// Something in a set of settings the proxy cannot use as written.
struct settings_problem {
  std::string where;  ///< "filters #2", "url_blacklist #1", ... (counted from 1)
  std::string what;   ///< the pattern or value, and the reason
};

/// A set of settings and everything compiled from them: the three pattern lists and
/// each filter's compiled form. Made at once from a settings value, then only read, by
/// every session at once; shared as std::shared_ptr<const compiled_settings>, so a
/// session keeps the one it started with for as long as it needs it.
///
/// What does not compile behaves as the proxy always had it: a bad
/// `user_agent_whitelist_for_filtering` pattern whitelists no browser, a bad
/// `url_blacklist` or `https_filtering_exempt` pattern never matches while the others
/// still do, and a filter whose expression does not compile throws its
/// invalid_expression when the chain reaches it.
class compiled_settings {
 public:
  /// Compiles `values`: logs "Compiling regular expressions" for each pattern list
  /// with patterns and "Compiling filter regex." for each regex filter. Never throws
  /// for a pattern that does not compile: see `problems`.
  explicit compiled_settings(settings values);
  compiled_settings(const compiled_settings&) = delete;
  compiled_settings& operator=(const compiled_settings&) = delete;

  /// The shared form the proxy hands around.
  static std::shared_ptr<const compiled_settings> make(settings values);

  /// The settings as given.
  const settings values;
  /// `user_agent_whitelist_for_filtering`, `url_blacklist`, `https_filtering_exempt`.
  const compiled_patterns user_agent_whitelist;
  const compiled_patterns url_blacklist;
  const compiled_patterns https_filtering_exempt;
  /// Why `upstream_proxy` cannot be used (a problem too); empty when it can, or is empty.
  const std::string parent_proxy_problem;
  /// `upstream_proxy` read; nothing when it is empty or cannot be used.
  const std::optional<upstream::parent_proxy> parent_proxy;

  /// The compiled forms of `values.filters` and `values.filters_append_on_match`.
  const compiled_filters& filters() const { return filters_; }
  const compiled_filters& filters_append_on_match() const { return filters_append_on_match_; }

  /// The first filter of the two lists whose expression does not compile, or null.
  const filter* first_broken_filter() const { return first_broken_; }

  /// Every filter and pattern that does not compile, with the engine's reason, and
  /// every filter that says it cannot work as written (filter::problem), in the order
  /// of config.xml's lists. Empty when everything compiles.
  const std::vector<settings_problem>& problems() const { return problems_; }

  /// The first filter or pattern of `problems` that does not compile, or null.
  const settings_problem* first_compile_error() const {
    return compile_errors_ == 0 ? nullptr : &problems_[first_compile_error_];
  }

  /// True when a `user_agent_whitelist_for_filtering` pattern is found in `user_agent`;
  /// false for every browser when one of them does not compile.
  bool is_user_agent_whitelisted(const std::string& user_agent) const;

  /// True when a `url_blacklist` pattern that compiles is found in `url`.
  bool is_url_blacklisted(const std::string& url) const;

  /// True when an `https_filtering_exempt` pattern that compiles matches the whole of
  /// `connect_target`, as tls::normalized_tunnel_target writes it ("host:port", the
  /// host in lower case). The patterns that do not compile are logged at error the
  /// first time it is asked.
  bool is_https_filtering_exempt(const std::string& connect_target) const;

 private:
  /// Compiles each filter of `list` into `out`; one that does not compile becomes one
  /// that throws the engine's error, and a problem named `list_name` #n.
  void compile_list(const filter_list& list, const char* list_name, compiled_filters& out);
  void note_invalid(const compiled_patterns& patterns, const char* list_name);
  void note_compile_error(settings_problem problem);

  compiled_filters filters_;
  compiled_filters filters_append_on_match_;
  const filter* first_broken_ = nullptr;
  std::vector<settings_problem> problems_;
  std::size_t compile_errors_ = 0;
  std::size_t first_compile_error_ = 0;
};
