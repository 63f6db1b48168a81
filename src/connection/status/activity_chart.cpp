/*
 * Draws the last hour's per-minute counts as an SVG string: one bar per entry for pages filtered
 * and a polyline for widgets removed. Each series is scaled to its own busiest minute. The legend
 * text and the axis labels are appended last.
 */
#include "connection/status/activity_chart.hpp"

#include <algorithm>
#include <cstdio>

namespace status {

namespace {

constexpr int chart_width = 600;
constexpr int plot_top = 24;
constexpr int plot_height = 110;
constexpr int plot_bottom = plot_top + plot_height;

// Coordinates are written with one decimal place.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

/// Height in the plot of `value` when `busiest` fills it.
double scaled(std::uint64_t value, std::uint64_t busiest) {
  // With a busiest value of zero, every height is 0, which also avoids dividing by zero.
  if (busiest == 0) return 0;
  return static_cast<double>(value) * plot_height / static_cast<double>(busiest);
}

}  // namespace

std::string activity_chart_svg(const std::vector<minute_counts>& last_hour) {
  std::uint64_t most_pages = 0;
  std::uint64_t most_widgets = 0;
  for (const auto& m : last_hour) {
    most_pages = std::max(most_pages, m.pages_filtered);
    most_widgets = std::max(most_widgets, m.widgets_removed);
  }
  // The width is shared evenly among the entries; for example, 60 entries give a step of 10 px. An
  // empty vector gives a step of 0 and draws no bars or points.
  const double step = last_hour.empty() ? 0 : static_cast<double>(chart_width) / last_hour.size();

  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(chart_width) + "\" height=\"" + std::to_string(plot_bottom + 20) +
                    "\" role=\"img\" aria-label=\"Pages filtered and widgets removed, last hour\">"
                    "<rect x=\"0\" y=\"" + std::to_string(plot_top) + "\" width=\"" +
                    std::to_string(chart_width) + "\" height=\"" + std::to_string(plot_height) +
                    "\" fill=\"#f4f4f4\"/>";
  for (std::size_t i = 0; i < last_hour.size(); ++i) {
    const double h = scaled(last_hour[i].pages_filtered, most_pages);
    // Minutes with nothing filtered draw no bar. A bar is inset 1 px on each side: for entry 3
    // with a step of 10, x is 31.0 and the width is 8.0.
    if (h <= 0) continue;
    svg += "<rect x=\"" + number(i * step + 1) + "\" y=\"" + number(plot_bottom - h) +
           "\" width=\"" + number(step - 2) + "\" height=\"" + number(h) +
           "\" fill=\"#7a9cc6\"/>";
  }
  // The line is drawn only when some minute removed widgets. Its points sit at column centres, and
  // a minute with no widgets removed lies on the baseline at y 134.
  if (most_widgets > 0) {
    svg += "<polyline fill=\"none\" stroke=\"#c0392b\" stroke-width=\"2\" points=\"";
    for (std::size_t i = 0; i < last_hour.size(); ++i) {
      svg += number(i * step + step / 2) + "," +
             number(plot_bottom - scaled(last_hour[i].widgets_removed, most_widgets)) + " ";
    }
    svg += "\"/>";
  }
  svg += "<text x=\"0\" y=\"14\" font-size=\"12\" fill=\"#7a9cc6\">&#9632; pages filtered (busiest minute: " +
         std::to_string(most_pages) + ")</text>"
         "<text x=\"300\" y=\"14\" font-size=\"12\" fill=\"#c0392b\">&#9472; widgets removed (busiest minute: " +
         std::to_string(most_widgets) + ")</text>"
         "<text x=\"0\" y=\"" + std::to_string(plot_bottom + 15) +
         "\" font-size=\"11\">60 minutes ago</text>"
         "<text x=\"" + std::to_string(chart_width) + "\" y=\"" + std::to_string(plot_bottom + 15) +
         "\" font-size=\"11\" text-anchor=\"end\">now</text></svg>";
  return svg;
}

}  // namespace status
