/*
 * Builds deterministic HTML pages of about a requested byte size for the filter benchmarks. Plain
 * pages chain random ordinary blocks, widget pages also insert widgets and loader scripts at a
 * fixed byte spacing, and the hostile pages repeat one unit through repeat_to. plain_page and
 * widget_page each seed their own mt19937 with a fixed value (1 and 2), so a given size always
 * gives the same bytes. The generators in the anonymous namespace are the shared building blocks.
 */
#include "bench_pages.hpp"

#include <random>

namespace {

const char* const words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur",
                             "adipiscing", "elit", "sed", "do", "eiusmod", "tempor",
                             "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua"};

std::string sentence(std::mt19937& random) {
  std::string out;
  // Gives 6 to 19 words, since the modulo yields 0 to 13.
  const int n = 6 + static_cast<int>(random() % 14);
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    // The modulo over the array length (19 entries) lets any word be drawn.
    out += words[random() % (sizeof words / sizeof *words)];
  }
  return out + ".";
}

/// One block of ordinary markup, a few hundred bytes.
std::string ordinary_block(std::mt19937& random) {
  // Six block shapes; a draw of 5 falls to the default paragraph.
  switch (random() % 6) {
    case 0:
      return "<div class=\"post\"><h2>" + sentence(random) + "</h2>\n<p>" + sentence(random) +
             " <a href=\"https://news.example/story/" + std::to_string(random() % 100000) +
             "\">read more</a></p></div>\n";
    case 1:
      return "<ul class=\"nav\"><li><a href=\"/a\">" + sentence(random) + "</a></li><li><a href=\"/b\">" +
             sentence(random) + "</a></li></ul>\n";
    case 2:
      return "<img src=\"/img/" + std::to_string(random() % 1000) +
             ".png\" alt=\"picture\" width=\"300\" height=\"200\">\n<p>" + sentence(random) + "</p>\n";
    case 3:
      return "<script>var track_" + std::to_string(random() % 1000) +
             " = {page: 'home', when: Date.now()};</script>\n";
    case 4:
      return "<iframe src=\"https://video.example/embed/" + std::to_string(random() % 1000) +
             "\" width=\"560\" height=\"315\" ></iframe>\n";
    default:
      return "<p>" + sentence(random) + " " + sentence(random) + "</p>\n";
  }
}

std::string widget(std::mt19937& random) {
  const std::string id = std::to_string(random() % 100000);
  // Draws 0 and 1 pick the two non-iframe forms, so six draws in eight give the iframe form.
  switch (random() % 8) {
    case 0:
      return "<fb:like href=\"http://127.0.0.1/facebook.com/page/" + id + "\" send=\"false\" />";
    case 1:
      return "<div class=\"fb-like\" data-href=\"http://127.0.0.1/facebook.com/" + id +
             "\" data-width=\"450\" ></div>";
    default:
      return "<iframe src=\"http://127.0.0.1/facebook.com/plugins/like.php?href=" + id +
             "\" scrolling=\"no\" frameborder=\"0\" style=\"border:none\" ></iframe>";
  }
}

std::string loader_script(std::mt19937& random) {
  return "<script>(function(d){var js=d.createElement('script');js.id='sdk" +
         std::to_string(random() % 1000) +
         "';js.src=\"//connect.facebook.net/en_US/all.js#xfbml=1\";"
         "d.body.appendChild(js);}(document));</script>";
}

const std::string page_start =
    "<!DOCTYPE html>\n<html><head><title>Bench</title>"
    "<meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/s.css\"></head>\n<body>\n";
const std::string page_end = "</body></html>\n";

// Whole units are appended until size is reached or passed, so the result can overshoot by up to
// unit.size() - 1 bytes, which is the slack the reserve allows for.
std::string repeat_to(const std::string& start, const std::string& unit, std::size_t size) {
  std::string out = start;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

}  // namespace

std::string plain_page(std::size_t size) {
  std::mt19937 random(1);
  std::string out = page_start;
  while (out.size() + page_end.size() < size) out += ordinary_block(random);
  return out + page_end;
}

std::string widget_page(std::size_t size) {
  std::mt19937 random(2);
  // Per MiB: 1,000 widgets and 500 scripts, so one every ~700 bytes.
  const std::size_t per_mib = 1500;
  // (1 << 20) / 1500 = 699 bytes between inserts.
  const std::size_t spacing = (1u << 20) / per_mib;
  std::string out = page_start;
  std::size_t next = out.size() + spacing;
  while (out.size() + page_end.size() < size) {
    out += ordinary_block(random);
    // Inserts only once an ordinary block reaches the mark; if one block crosses several marks,
    // the following blocks each insert until next catches up.
    if (out.size() >= next) {
      // One insert in three is a loader script and the rest are widgets.
      out += random() % 3 == 0 ? loader_script(random) : widget(random);
      out += '\n';
      next += spacing;
    }
  }
  return out + page_end;
}

std::string unclosed_iframes_page(std::size_t size) {
  return repeat_to("", "<iframe src=\"https://www.facebook.com/x\" ", size);
}

// Exactly size bytes, with no page_start or page_end.
std::string angle_brackets_page(std::size_t size) { return std::string(size, '<'); }

std::string unterminated_script_page(std::size_t size) {
  return repeat_to("<script>", "//connect.facebook.net", size);
}

std::string unclosed_iframe_then_widget_page(std::size_t size) {
  return repeat_to("", "<iframe src=\"https://www.facebook.com/x\" width=\"1\" ><fb:like a=\"b\" />", size);
}
