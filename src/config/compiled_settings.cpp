#include "config/compiled_settings.hpp"

#include <boost/format.hpp>
#include <quarn/quarn>

#include "filters/engine/regex_engine.hpp"
#include "filters/filter_text.hpp"

namespace {

std::optional<upstream::parent_proxy> parent_of(const std::string& text, std::string& why) {
  if (text.empty()) return std::nullopt;
  return upstream::parse_parent_proxy(text, why);
}

std::optional<upstream::parent_proxy> parent_of(const std::string& text) {
  std::string why;
  return parent_of(text, why);
}

std::string problem_of_parent(const std::string& text) {
  std::string why;
  parent_of(text, why);
  return why;
}

/// Stands in the chain for a filter whose expression does not compile: the chain
/// fails there, with the engine's error, as the filter itself would.
class uncompilable_filter final : public filter {
 public:
  uncompilable_filter(const filter& definition, const invalid_expression& error)
      : definition_(definition), error_(error) {}

  bool matched(const std::string&) const override { throw error_; }
  std::string replace(const std::string&) const override { throw error_; }
  bool apply(const std::string&, std::string&) const override { throw error_; }

  std::string name() const override { return definition_.name(); }
  std::string summary(std::size_t limit) const override { return definition_.summary(limit); }
  std::string description_html() const override { return definition_.description_html(); }
  std::optional<std::string> problem() const override { return definition_.problem(); }

 private:
  const filter& definition_;
  const invalid_expression error_;
};

}  // namespace

compiled_settings::compiled_settings(settings given)
    : values(std::move(given)),
      user_agent_whitelist(values.user_agent_whitelist_for_filtering),
      url_blacklist(values.url_blacklist),
      https_filtering_exempt(values.https_filtering_exempt),
      parent_proxy_problem(problem_of_parent(values.upstream_proxy)),
      parent_proxy(parent_of(values.upstream_proxy)) {
  compile_list(values.filters, "filters", filters_);
  compile_list(values.filters_append_on_match, "filters_append_on_match",
               filters_append_on_match_);
  note_invalid(user_agent_whitelist, "user_agent_whitelist_for_filtering");
  note_invalid(url_blacklist, "url_blacklist");
  note_invalid(https_filtering_exempt, "https_filtering_exempt");
  // The reason only: the text may hold a password.
  if (!parent_proxy_problem.empty()) {
    note_compile_error({"upstream_proxy", "not usable: " + parent_proxy_problem});
  }
}

std::shared_ptr<const compiled_settings> compiled_settings::make(settings values) {
  return std::make_shared<const compiled_settings>(std::move(values));
}

void compiled_settings::compile_list(const filter_list& list, const char* list_name,
                                     compiled_filters& out) {
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i]) continue;
    const std::string where = std::string(list_name) + " #" + std::to_string(i + 1);
    try {
      out.push_back(list[i]->compiled());
    } catch (const invalid_expression& e) {
      out.push_back(std::make_shared<const uncompilable_filter>(*list[i], e));
      if (first_broken_ == nullptr) first_broken_ = list[i].get();
      note_compile_error(
          {where, "invalid expression " + quoted_excerpt(list[i]->name()) + ": " + e.what()});
      continue;
    }
    // Compiled, a filter has only what it says about itself left to report.
    if (auto problem = out.back()->problem()) problems_.push_back({where, std::move(*problem)});
  }
}

void compiled_settings::note_invalid(const compiled_patterns& patterns, const char* list_name) {
  for (const auto& bad : patterns.invalid()) {
    note_compile_error({std::string(list_name) + " #" + std::to_string(bad.index + 1),
                        "invalid pattern " + quoted_excerpt(bad.pattern) + ": " + bad.reason});
  }
}

void compiled_settings::note_compile_error(settings_problem problem) {
  if (compile_errors_++ == 0) first_compile_error_ = problems_.size();
  problems_.push_back(std::move(problem));
}

bool compiled_settings::is_user_agent_whitelisted(const std::string& user_agent) const {
  return user_agent_whitelist.invalid().empty() && user_agent_whitelist.any_search(user_agent);
}

bool compiled_settings::is_url_blacklisted(const std::string& url) const {
  return url_blacklist.any_search(url);
}

bool compiled_settings::is_https_filtering_exempt(const std::string& connect_target) const {
  if (!https_filtering_exempt.invalid().empty() && https_filtering_exempt.first_report()) {
    for (const auto& bad : https_filtering_exempt.invalid()) {
      quarn::log(quarn::error,
                 boost::format("Invalid https_filtering_exempt pattern, ignored (%1%): %2%") %
                     bad.pattern % bad.reason);
    }
  }
  return https_filtering_exempt.any_full_match(connect_target);
}
