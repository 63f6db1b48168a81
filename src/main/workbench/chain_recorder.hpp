#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "filters/filter_observer.hpp"

/// One replacement a filter made, placed in the page the chain was given.
struct recorded_match {
  /// Byte offset in the chain's input page: where the matched text is, or, for text
  /// an earlier filter wrote, where the text that filter replaced was.
  std::size_t page_position = 0;
  /// The run (index into chain_recorder::runs) that wrote the matched text's start,
  /// when an earlier filter did.
  std::optional<std::size_t> written_by;
  std::string text;    ///< the matched text
  std::string became;  ///< what the filter wrote for it
};

/// What one filter of the chain did.
struct recorded_run {
  filter_chain_observer::list which = filter_chain_observer::list::filters;
  std::size_t index = 0;  ///< from 0, within `which`
  const filter* run_filter = nullptr;
  std::vector<recorded_match> matches;
  bool finished = false;  ///< false for the filter that failed
  bool changed = false;
  std::chrono::nanoseconds cpu_time{0};
};

/// Records every filter of one run of the chain and every replacement it makes. The
/// CPU time of a filter is this thread's, from just before the filter to just after it.
class chain_recorder : public filter_chain_observer {
 public:
  std::vector<recorded_run> runs;

  void filter_starting(list which, std::size_t index, const filter& f,
                       const std::string& input) override;
  void replaced(std::size_t position, std::size_t length, std::size_t output_position,
                std::size_t replacement_length) override;
  void filter_finished(const std::string& page, bool changed) override;

 private:
  /// A replacement in the coordinates of its filter's input and output.
  struct span {
    std::size_t position, length, output_position, output_length;
  };

  /// Where `position` of run `before`'s input lies in the chain's input page.
  recorded_match place(std::size_t position, std::size_t before) const;

  /// The replacements of each run, in page order; kept to map later matches back.
  std::vector<std::vector<span>> spans_;
  const std::string* input_ = nullptr;
  std::chrono::nanoseconds started_{0};
};
