#include "config/standard_settings.hpp"

#include <memory>

#include <quarn/quarn>

#include "config/config.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/replace_filter.hpp"

namespace {

// Each list is one capture group, so every use adds a group to the numbering of the pattern it
// joins.
const std::string widget_names_activity_first =
    "(activity|like|like-box|subscribe|comments|recommendations|recommendations-bar|login-button|"
    "facepile)";
const std::string widget_names_like_first =
    "(like|activity|like-box|subscribe|comments|recommendations|recommendations-bar|login-button|"
    "facepile)";
const std::string social_domain = "facebook.com";
const std::string script_host = "connect.facebook.net";

// Joins the six alternatives into one group, "(A|B|...|F)". A bar goes in only once pattern is
// longer than its opening "(", which skips it before the first alternative.
std::string widget_pattern() {
  const std::string alternatives[] = {
      "<iframe[^>]+src=\"[^\"]*" + social_domain + "[^\"]+\"[^>]+( |\")>(.*?)</iframe>",
      "<iframe[^>]+src=\"[^\"]*" + social_domain + "[^\"]+\"[^>]+/>",
      "<fb:" + widget_names_activity_first + "[^>]+/>",
      "<fb:" + widget_names_activity_first + "[^>]+( |\")>(.*?)</fb:" +
          widget_names_activity_first + ">",
      "<div class=\"fb-" + widget_names_like_first + "\"[^>]+/>",
      "<div class=\"fb-" + widget_names_like_first + "\"[^>]+( |\")>(.*?)</div>",
  };
  std::string pattern = "(";
  for (const std::string& alternative : alternatives) {
    if (pattern.size() > 1) pattern += '|';
    pattern += alternative;
  }
  return pattern + ")";
}

std::shared_ptr<regex_replace_filter> comment_out(const std::string& pattern) {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = pattern;
  f->replace_format = standard_comment_format;
  f->html_encode_matches = false;
  return f;
}

}  // namespace

const std::string standard_script_pattern = "<script>+[^<]*//" + script_host + "(.*?)</script>";
// Runs during static initialisation; it reads only constants defined earlier in this file, which
// are initialised first.
const std::string standard_widget_pattern = widget_pattern();
const std::string standard_comment_format = "<!-- calmpage [CONTENT] -->";
const std::string standard_banner =
    "<div style=\"background-color:#D3D3D3; text-align: center;\" onclick=\"javascript: var url; "
    "if(window.location.href.indexOf('?') !== -1) { url = window.location.href + "
    "'&calmpage=off' } else { url = window.location.href + '?calmpage=off'; } "
    "window.location.href = url;\" >Click here to enable facebook buttons</div>"
    "<div>[$--BODY--$]</div>";
// Matches MSIE unless Avant, AOL or TOB follows it, or any agent containing Trident followed later
// by rv.
const std::string standard_user_agent_pattern = "(.*MSIE(?!(.*(Avant|AOL|TOB))).*|.*Trident.*rv.*)";

settings standard_settings() {
  auto widgets = comment_out(standard_widget_pattern);
  auto scripts = comment_out(standard_script_pattern);
  auto banner = std::make_shared<replace_filter>();
  banner->replace_part = replace_filter::body;
  banner->replace_code = standard_banner;

  settings values;
  // Scripts are commented out before widgets, in list order.
  values.filters = {scripts, widgets};
  values.filters_append_on_match = {banner};
  values.use_fetching = true;
  values.incoming_whitelist = {"127.0.0.1"};
  values.user_agent_whitelist_for_filtering = {standard_user_agent_pattern};
  return values;
}

void write_standard_config(const std::string& path) {
  quarn::log(quarn::info, "create standard config file.");
  save_settings(standard_settings(), path);
}
