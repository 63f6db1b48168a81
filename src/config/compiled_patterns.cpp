/*
 * Compiles a list of pattern strings once, then answers whether any compiled pattern matches a
 * text. A pattern that fails to compile does not throw; it is kept aside with its index and the
 * engine's reason.
 */
#include "config/compiled_patterns.hpp"

#include <quarn/quarn>

compiled_patterns::compiled_patterns(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return;
  quarn::log(quarn::info, "Compiling regular expressions");
  regexes_.reserve(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    try {
      regexes_.push_back(boost::xpressive::sregex::compile(patterns[i]));
    } catch (const boost::xpressive::regex_error& e) {
      // The failed pattern is skipped, so positions in regexes_ stop lining up with list positions
      // after it; index keeps the original place.
      invalid_.push_back({i, patterns[i], e.what()});
    }
  }
}

bool compiled_patterns::any_full_match(const std::string& text) const {
  for (const auto& expression : regexes_) {
    if (boost::xpressive::regex_match(text, expression)) return true;
  }
  return false;
}

bool compiled_patterns::any_search(const std::string& text) const {
  for (const auto& expression : regexes_) {
    if (boost::xpressive::regex_search(text, expression)) return true;
  }
  return false;
}
