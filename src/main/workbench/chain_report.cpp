/*
 * Turns a recorder's runs into indented text. filter_label names each filter, and one page_lines
 * built for the whole report turns each match's page offset into line:column.
 */
#include "main/workbench/chain_report.hpp"

#include <cstdio>
#include <ostream>

#include "filters/filter.hpp"
#include "filters/filter_text.hpp"
#include "main/workbench/filter_naming.hpp"
#include "main/workbench/page_lines.hpp"

namespace {

std::string milliseconds(std::chrono::nanoseconds time) {
  char text[32];
  // Three decimals of milliseconds, so 1500000 ns prints as "1.500 ms".
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(time.count()) / 1e6);
  return text;
}

std::string replacement_count(std::size_t count) {
  if (count == 0) return "no match";
  return std::to_string(count) + (count == 1 ? " match" : " matches");
}

}  // namespace

void write_chain_report(std::ostream& out, const chain_recorder& recorder,
                        const std::string& page) {
  const page_lines lines(page);
  for (const recorded_run& run : recorder.runs) {
    out << "  " << filter_label(run.which, run.index) << ", "
        << run.run_filter->summary(48) << ": ";
    // A failed run gets only its label and "failed", with no count, time or matches.
    if (!run.finished) {
      out << "failed\n";
      continue;
    }
    out << replacement_count(run.matches.size());
    // Set when replacements were recorded even though the filter reported its output unchanged.
    if (!run.matches.empty() && !run.changed) out << ", page unchanged";
    out << ", " << milliseconds(run.cpu_time) << "\n";
    for (const recorded_match& match : run.matches) {
      const line_column where = lines.at(match.page_position);
      out << "    " << where.line << ":" << where.column;
      if (match.written_by) {
        // written_by always names an earlier run of the same recorder, so this index is in range.
        const recorded_run& writer = recorder.runs[*match.written_by];
        out << " (in text from " << filter_label(writer.which, writer.index) << ")";
      }
      out << " " << quoted_excerpt(match.text) << " -> " << quoted_excerpt(match.became) << "\n";
    }
  }
}
