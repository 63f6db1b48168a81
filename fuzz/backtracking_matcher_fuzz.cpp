// The backtracking matcher against RE2's anchored leftmost-first match over fuzzed
// text: at every place a match may begin, both must end in the same place (or the
// matcher gives up, and RE2 decides).

#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "config/standard_settings.hpp"
#include "filters/engine/backtracking_matcher.hpp"
#include "filters/engine/pattern_translation.hpp"
#include "filters/engine/linear_engine.hpp"
#include "fuzz_support.hpp"

namespace {

struct engines {
  std::unique_ptr<const backtracking_matcher> matcher;
  std::unique_ptr<re2::RE2> dfa;
};

const std::vector<engines>& all_engines() {
  static const std::vector<engines> list = [] {
    // The standard expressions, and smaller ones whose priorities show on short inputs.
    const std::string expressions[] = {
        standard_widget_pattern, standard_script_pattern,
        "<a[^>]*b(.*?)</a>",     "<(x|xy)[^y]+?y{1,3}z?",
        "<[^>]*[^>]*c(.*?)>",    "<b>+[^<]*//(.*?)</b>|<b[^>]+/>",
    };
    std::vector<engines> out;
    for (const std::string& expression : expressions) {
      const auto translated = translate_for_linear_engine(expression);
      if (!translated) fuzz::fail("an expression of the target has no linear form");
      engines e{backtracking_matcher::compile(translated->tree),
                compile_linear_engine(translated->tree)};
      if (!e.matcher || !e.dfa) fuzz::fail("an expression of the target did not compile");
      out.push_back(std::move(e));
    }
    return out;
  }();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input_reader input(data, size);
  const engines& e = all_engines()[input.byte() % all_engines().size()];
  const std::string text = input.rest();
  const re2::StringPiece whole(text);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '<') continue;  // every expression here begins with "<"
    std::size_t end = 0;
    const auto walked = e.matcher->match_at(text, at, end);
    if (walked == backtracking_matcher::outcome::gave_up) continue;
    re2::StringPiece found;
    const bool matched = e.dfa->Match(whole, at, text.size(), re2::RE2::ANCHOR_START, &found, 1);
    fuzz::check(matched == (walked == backtracking_matcher::outcome::matched),
                "matcher and DFA disagree on a match");
    if (matched) {
      fuzz::check(end == static_cast<std::size_t>(found.data() + found.size() - text.data()),
                  "matcher and DFA end in different places");
    }
  }
  return 0;
}
