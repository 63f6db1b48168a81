// The fast paths of the regex filters against the plain Xpressive reference:
// byte-for-byte equal output over random and adversarial pages, and the budget
// on hostile pages. Which expression takes which path: engine/engine_choice_test.cpp.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>

#include "config/settings.hpp"
#include "config/standard_settings.hpp"
#include "support/filter_chain.hpp"
#include "filters/engine/filter_budget.hpp"
#include "filters/regex_replace_filter.hpp"
#include "filters/regex_replacement.hpp"
#include "filters/replace_filter.hpp"
#include "support/expression_maker.hpp"
#include "support/log_capture.hpp"
#include "support/reference_filters.hpp"

namespace {

// Each call builds a new regex_replace_filter from the expression and format. The default format
// puts the [CONTENT] placeholder inside an HTML comment, and the differential tests below pass
// "[[CONTENT]]" so that any difference shows in the output.
std::shared_ptr<regex_replace_filter> regex(const std::string& expression,
                                            const std::string& format = "<!--[CONTENT]-->") {
  auto f = std::make_shared<regex_replace_filter>();
  f->search_expression = expression;
  f->replace_format = format;
  return f;
}

// --- Differential: fast path against the reference -----------------------------

/// Builds pages from widget fragments, near-misses, ordinary markup and noise.
class page_maker {
 public:
  // The generator is seeded with the given value, so each seed gives the same pages on every run,
  // and a seed printed by a failing assertion can be replayed.
  explicit page_maker(std::uint32_t seed) : random_(seed) {}

  std::string page(std::size_t max_fragments) {
    std::string out;
    // pick(max_fragments + 1) draws from 0 to max_fragments. With max_fragments 0 the body is
    // always empty. The opening and the closing frame are each added three times in four,
    // independently, so some pages have only one of them.
    const std::size_t n = pick(max_fragments + 1);
    if (pick(4) != 0) out += "<html><head><title>t</title></head><body>";
    for (std::size_t i = 0; i < n; ++i) out += fragment();
    if (pick(4) != 0) out += "</body></html>";
    return out;
  }

 private:
  // Draws uniformly from 0 to n - 1. For example, pick(4) gives 0 to 3, so `pick(4) != 0` holds
  // three times in four.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::string noise() {
    std::string out;
    // Gives 0 to 11 noise bytes. Besides letters, the noise contains newlines, angle brackets and
    // quotes, which cut tags and attribute values at random points.
    const std::size_t n = pick(12);
    for (std::size_t i = 0; i < n; ++i) {
      switch (pick(6)) {
        case 0: out += static_cast<char>(pick(256)); break;  // NULs and high bytes too
        case 1: out += '\n'; break;
        case 2: out += "<"; break;
        case 3: out += '"'; break;
        case 4: out += ">"; break;
        default: out += static_cast<char>('a' + pick(26)); break;
      }
    }
    return out;
  }

  std::string widget_name() {
    const char* names[] = {"activity", "like", "like-box", "subscribe", "comments",
                           "recommendations", "recommendations-bar", "login-button",
                           "facepile", "likes", "share"};
    // The 11 passed to pick must equal the number of names in the array, or some names are never
    // drawn or the index runs past the end.
    return names[pick(11)];
  }

  std::string fragment() {
    // The source is either a full plugin URL or a protocol-relative one, and noise follows it, so
    // widget expressions see both forms with varied tails.
    const std::string src = pick(2) ? "https://www.facebook.com/plugins/like.php?x=" + noise()
                                    : "//facebook.com/" + noise();
    // Cases 0 to 20 are written out, and 21 falls through to plain noise. Cases 18 and 19 call
    // fragment() again, which happens with chance 2 in 22 at each level, so deep nesting is rare.
    switch (pick(22)) {
      case 0: return "<iframe src=\"" + src + "\" width=\"1\" >" + noise() + "</iframe>";
      case 1: return "<iframe class=x src=\"" + src + "\" style=\"a\">" + noise() + "</iframe>";
      case 2: return "<iframe src=\"" + src + "\" a=b />";
      case 3: return "<iframe src=\"" + src + "\" ";  // never closed
      case 4: return "<iframe src=\"http://video.example/x\" ></iframe>";
      case 5: return "<fb:" + widget_name() + " href=\"x\" />";
      case 6: return "<fb:" + widget_name() + " a=\"" + noise() + "\">" + noise() + "</fb:" + widget_name() + ">";
      case 7: return "<div class=\"fb-" + widget_name() + "\" data-x=\"1\" />";
      case 8: return "<div class=\"fb-" + widget_name() + "\" data=\"" + noise() + "\" >" + noise() + "</div>";
      case 9: return "<div class=\"fb-" + widget_name() + "\"";
      case 10: return "<script>" + noise() + "//connect.facebook.net/en_US/all.js" + noise() + "</script>";
      case 11: return "<script>>>//connect.facebook.net/" + noise();  // never closed
      case 12: return "<script src=\"//connect.facebook.net/x.js\"></script>";
      case 13: return "<script>var a = 1;</script>";
      case 14: return "</iframe>";
      case 15: return "</script>";
      case 16: return "</div>";
      case 17: return "<p>" + noise() + "</p>";
      case 18: return "<iframe " + fragment();  // nested, unclosed outer
      case 19: return "<div class=\"fb-like\">" + fragment() + "</div>";
      case 20: return "facebook.com connect.facebook.net <fb:";
      default: return noise();
    }
  }

  std::mt19937 random_;
};

// The page size grows with the seed. seed % 50 allows 0 to 49 fragments, and the same compiled
// chain serves all 1500 pages.
TEST(fast_path_differential, standard_chain_equals_reference_on_random_pages) {
  log_capture log;
  const compiled_settings standard(standard_settings());
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    page_maker maker(seed);
    const std::string page = maker.page(seed % 50);
    // The fast side runs the compiled settings. The reference side is given the raw values those
    // settings were compiled from.
    ASSERT_EQ(apply_filters(standard, page), reference_apply_filters(standard.values, page))
        << "seed " << seed;
  }
}

TEST(fast_path_differential, expressions_equal_reference_on_random_pages) {
  log_capture log;
  // Linear and fallback paths, empty matches, laziness, alternation order.
  const char* expressions[] = {
      "<b>(.*?)</b>", "<[^>]+>", "a+", "(x|xy)z", "(ab|a)(bc|c)?", ".", "a?", "[^<]*",
      "(?:foo|bar)+?baz", "\\.[a-z]{2,3}", "<iframe[^>]*>(.*?)</iframe>|<fb:[a-z]+ */>",
      "(a|ab)(c|bcd)(d*)", "[\"'][^\"']*[\"']", "[a-c-]?", "x{2,}?", "(?:<|>){1,3}",
      "facebook\\.com[^\"]+", "\n.", "[\x80-\xff]+", "",
      // Xpressive only:
      "(?<=<)fb:[a-z]+", "a(?=b)", "\\bdiv\\b", "^<html>", "(<b>)(.*?)\\1", "\\d+",
  };
  for (const char* expression : expressions) {
    auto f = regex(expression, "[[CONTENT]]");
    // Each expression is compiled once and reused for 150 pages. Multiplying the seed by 7919
    // gives seeds from 7919 to 1187850, so these pages differ from those of the chain test's seeds
    // 1 to 1500.
    const auto compiled = f->compiled();
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
      page_maker maker(seed * 7919);
      const std::string page = maker.page(20);
      // Both the match test and the replacement are compared, since a fast path could agree on one
      // and not the other.
      ASSERT_EQ(compiled->matched(page), reference_matched(*f, page))
          << expression << " seed " << seed;
      ASSERT_EQ(compiled->replace(page), reference_replace(*f, page))
          << expression << " seed " << seed;
    }
  }
}

TEST(fast_path_differential, random_expressions_equal_reference) {
  log_capture log;
  int linear_comparisons = 0;
  for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
    expression_maker maker(seed, expression_maker::repeats::anything);
    const std::string expression = maker.expression();
    auto f = regex(expression, "[[CONTENT]]");
    std::unique_ptr<const regex_replacement> compiled;
    try {
      // The constructor throws invalid_expression for an expression that neither engine accepts.
      // That seed is then skipped, and it does not count as a failure.
      compiled = std::make_unique<const regex_replacement>(*f);
    } catch (const invalid_expression&) {
      continue;
    }
    for (int round = 0; round < 10; ++round) {
      const std::string text = maker.text(17);
      std::string fast;
      try {
        // The 20 ms budget covers only the fast replace inside this try block. The reference call
        // below runs outside that scope.
        filter_budget_scope budget(std::chrono::milliseconds(20));
        fast = compiled->replace(text);
      } catch (const filter_budget_exceeded&) {
        // Exponential backtracking on the Xpressive path; the reference would
        // take as long. The linear engine never gets here.
        ASSERT_FALSE(compiled->engine().linear()) << expression;
        continue;
      }
      ASSERT_EQ(fast, reference_replace(*f, text))
          << "expression \"" << expression << "\" seed " << seed;
      // Only comparisons made on the linear engine are counted. Of at most 20000 rounds (2000
      // seeds times 10), more than 6000 must reach it.
      if (compiled->engine().linear()) ++linear_comparisons;
    }
  }
  // The linear engine was the one under test: its answers were compared.
  EXPECT_GT(linear_comparisons, 6000);
}

TEST(fast_path_differential, threads_sharing_the_chain_get_reference_output) {
  log_capture log;
  const settings standard = standard_settings();
  std::vector<std::string> pages;
  std::vector<std::string> expected;
  // The expected outputs are computed once, on this thread and with the reference, before any
  // worker starts.
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    page_maker maker(seed * 31);
    pages.push_back(maker.page(60));
    expected.push_back(reference_apply_filters(standard, pages.back()));
  }
  const compiled_settings shared(standard_settings());
  std::vector<boost::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = 0; i < pages.size(); ++i) {
        // Each thread starts 10 pages further on, so the threads work on different pages at the
        // same time. For example, t = 3 and i = 35 give k = (35 + 30) % 40 = 25.
        const std::size_t k = (i + static_cast<std::size_t>(t) * 10) % pages.size();
        // Mismatches go into an atomic counter, because all four threads may increment it at once.
        // The counter is checked only after every join.
        if (apply_filters(shared, pages[k]) != expected[k]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(fast_path_differential, replace_filters_equal_reference_on_random_pages) {
  log_capture log;
  const char* codes[] = {"[$--BODY--$]", "<b>[$--BODY--$]</b>[$--BODY--$]", "x", "[$--HTML--$]|[$--BODY--$]",
                         "[$--HEAD--$]<i>[$--BODY--$]", ""};
  const char* pages[] = {"<HTML><Head>h</HEAD><BODY class=x>b [$--BODY--$]</Body></html>",
                         "<html><body>b</body></html>", "<html><body></body>", "<html><body x<y>b</body></html>",
                         "</body></html><html><body>b", "<html lang=en><head><body>a</body></html>",
                         "<html><body>[$--HEAD--$]</body><head>h</head></html>"};
  // Every page below contains the letter b, at least in "body". So the regex filter "b" always has
  // a match before the banner filter in the append-on-match list.
  for (const char* code : codes) {
    for (std::int32_t part : {0, 1, 2, 7}) {
      settings config;
      config.filters = {regex("b")};
      auto banner = std::make_shared<replace_filter>();
      banner->replace_code = code;
      banner->replace_part = part;
      config.filters_append_on_match = {banner};
      for (const char* page : pages) {
        EXPECT_EQ(apply_filters(config, page), reference_apply_filters(config, page))
            << code << " part " << part << " page " << page;
      }
    }
  }
}

TEST(fast_path_differential, identifier_and_encoding_templates_equal_reference) {
  log_capture log;
  // The identifier comes from rand(): seeding alike makes both sides draw the same.
  // Placeholders also come whole in a match, or begin in it and end in the template.
  const char* expressions[] = {"<[a-z]+[^>]*>", "\\[MATCH_(GUID\\])?"};
  const char* formats[] = {"[MATCH_GUID]:[CONTENT]", "[CONTENT][CONTENT]", "[MATCH_[CONTENT]",
                           "[CONTENT]GUID]", "[CONTENT]-[CONTENT]GUID]", "x"};
  const std::string page =
      "<p class=\"a&b\">GUID]<i>'q'</i> [MATCH_ x [MATCH_GUID] <b [MATCH_GUID]>";
  for (const char* expression : expressions) {
    for (const char* format : formats) {
      for (bool encode : {false, true}) {
        auto f = regex(expression, format);
        f->html_encode_matches = encode;
        // rand() is reseeded before each side. Without this, the identifiers drawn by the fast and
        // reference runs would differ and the comparison would fail.
        std::srand(7);
        const std::string fast = f->replace(page);
        std::srand(7);
        EXPECT_EQ(fast, reference_replace(*f, page)) << expression << " " << format << " " << encode;
      }
    }
  }
}

// --- Hostile pages: bounded CPU and stack ---------------------------------------

/// Runs `work` on a thread with the workers' 8 MiB stack.
template <typename Work>
void on_worker_stack(Work work) {
  // The thread is joined before the function returns, so work may capture the caller's locals by
  // reference.
  boost::thread::attributes attributes;
  attributes.set_stack_size(8 * 1024 * 1024);
  boost::thread worker(attributes, work);
  worker.join();
}

// Whole units are appended until the size is reached, so the result can exceed it by up to
// unit.size() - 1. For example, a 3-byte unit with size 10 gives 12 bytes. The reserve covers that
// overshoot.
std::string repeat_to(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

TEST(fast_path_hostile, standard_chain_passes_hostile_pages_unchanged) {
  log_capture log;
  const compiled_settings standard(standard_settings());
  // 10 << 20 is 10485760 bytes.
  const std::size_t ten_mib = 10 << 20;
  // The three pages are a start tag repeated with nothing to close it, a run of "<" only, and an
  // unclosed script start followed by one URL repeated.
  const std::string pages[] = {
      repeat_to("<iframe src=\"https://www.facebook.com/x\" ", ten_mib),
      std::string(ten_mib, '<'),
      "<script>" + repeat_to("//connect.facebook.net", ten_mib),
  };
  for (const std::string& page : pages) {
    on_worker_stack([&] {
      // Far more CPU time than a linear pass needs even under a sanitizer, and far
      // less than backtracking through 10 MiB: running out of it fails the test.
      filter_budget_scope budget(std::chrono::seconds(30));
      std::string out;
      EXPECT_NO_THROW(out = apply_filters(standard, page));
      // EXPECT_TRUE on the comparison is used instead of EXPECT_EQ, which keeps a failure from
      // printing both 10 MiB strings.
      EXPECT_TRUE(out == page);
    });
  }
}

TEST(fast_path_hostile, runaway_backtracking_ends_with_budget_error) {
  log_capture log;
  // Look-ahead keeps it with Xpressive; nested repeats make it exponential.
  const auto f = regex("(a|aa)+(?=b)c")->compiled();
  // With no "b" or "c" anywhere, (a|aa)+ can split the 64 "a"s into 1s and 2s in F(65) =
  // 17167680177565 ways. Backtracking through them far exceeds 50 ms.
  const std::string page(64, 'a');
  on_worker_stack([&] {
    filter_budget_scope budget(std::chrono::milliseconds(50));
    EXPECT_THROW(f->replace(page), filter_budget_exceeded);
  });
}

TEST(fast_path_hostile, deep_recursion_ends_with_budget_error_not_a_crash) {
  log_capture log;
  // Each repetition of a group is one more level of Xpressive recursion.
  const auto f = regex("(ab)+(?!x)c")->compiled();
  // 4 << 20 bytes of "ab" is 2097152 repetitions of the group. No filter_budget_scope is opened
  // here, and filter_budget_exceeded is still expected.
  const std::string page = repeat_to("ab", 4 << 20);
  on_worker_stack([&] { EXPECT_THROW(f->matched(page), filter_budget_exceeded); });
}

TEST(fast_path_hostile, budget_error_leaves_apply_filters) {
  log_capture log;
  settings values;
  values.filters = {regex("(a|aa)+(?=b)c")};
  const compiled_settings config(values);
  const std::string page(64, 'a');
  on_worker_stack([&] {
    filter_budget_scope budget(std::chrono::milliseconds(50));
    EXPECT_THROW(apply_filters(config, page), filter_budget_exceeded);
  });
  // The next page on the thread has a budget of its own again.
  const std::string small = "aab";
  // "aab" holds no "c", so "(a|aa)+(?=b)c" cannot match and the page comes back unchanged. This
  // call runs outside any filter_budget_scope.
  EXPECT_EQ(apply_filters(config, small), small);
}

}  // namespace
