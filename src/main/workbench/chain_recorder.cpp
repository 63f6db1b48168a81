/*
 * Records one observed run of the filter chain and places every replacement in the page the chain
 * was given. For each filter, filter_starting opens a run with an empty span list, replaced
 * appends spans to it, and filter_finished closes the run, cutting each matched text from the
 * filter's input and what it became from its output. The calls must come in that order, since
 * replaced and filter_finished both work on the last run opened. place walks back through the
 * earlier runs' spans to turn an offset in one filter's input into an offset in the chain's input.
 */
#include "main/workbench/chain_recorder.hpp"

#include <algorithm>
#include <ctime>

namespace {

// Only the calling thread's CPU time counts, so work on other threads never lands in a filter's
// time; seconds and nanoseconds are joined into one duration.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void chain_recorder::filter_starting(list which, std::size_t index, const filter& f,
                                     const std::string& input) {
  recorded_run run;
  run.which = which;
  run.index = index;
  run.run_filter = &f;
  runs.push_back(std::move(run));
  spans_.emplace_back();
  // Only a pointer is kept, and filter_finished reads through it, so the input string must still
  // exist when the filter finishes.
  input_ = &input;
  // Taken last, so the bookkeeping above is not counted in the filter's time.
  started_ = thread_cpu_time();
}

void chain_recorder::replaced(std::size_t position, std::size_t length,
                              std::size_t output_position, std::size_t replacement_length) {
  spans_.back().push_back({position, length, output_position, replacement_length});
}

// `page` is this filter's output: output_position and output_length index it, while position and
// length index the saved input.
void chain_recorder::filter_finished(const std::string& page, bool changed) {
  recorded_run& run = runs.back();
  run.cpu_time = thread_cpu_time() - started_;
  run.finished = true;
  run.changed = changed;
  const std::size_t this_run = runs.size() - 1;
  for (const span& s : spans_.back()) {
    recorded_match match = place(s.position, this_run);
    match.text = input_->substr(s.position, s.length);
    match.became = page.substr(s.output_position, s.output_length);
    run.matches.push_back(std::move(match));
  }
}

recorded_match chain_recorder::place(std::size_t position, std::size_t before) const {
  recorded_match match;
  // Back through the earlier runs: each maps its output offsets to its input offsets.
  for (std::size_t run = before; run-- > 0;) {
    const std::vector<span>& spans = spans_[run];
    // Spans are in page order, so this finds the last span whose output starts at or before
    // `position`.
    const auto after = std::upper_bound(
        spans.begin(), spans.end(), position,
        [](std::size_t p, const span& s) { return p < s.output_position; });
    if (after == spans.begin()) continue;  // before the run's first replacement
    const span& last = *(after - 1);
    if (position < last.output_position + last.output_length) {
      // Inside text this run wrote: it stands where the replaced text stood.
      if (!match.written_by) match.written_by = run;
      position = last.position;
    } else {
      // Past the span, the offset shifts by the length difference: a span replacing 3 bytes at 10
      // with 5 bytes written at 12 maps output 20 to 20 - 17 + 13 = 16.
      position = position - (last.output_position + last.output_length) + last.position +
                 last.length;
    }
  }
  match.page_position = position;
  return match;
}
