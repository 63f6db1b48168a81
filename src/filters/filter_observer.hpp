#pragma once

#include <cstddef>
#include <string>

class filter;

/// Told of every replacement a filter makes, for a report of what the chain did (the
/// filter workbench). The proxy runs its filters without one. Calls are cheap to make
/// and should stay cheap to take: a filter's CPU time is measured around them.
class match_observer {
 public:
  virtual ~match_observer() = default;

  /// `length` bytes of the filter's input at `position` became `replacement_length`
  /// bytes of its output at `output_position`. Reported in page order.
  virtual void replaced(std::size_t position, std::size_t length, std::size_t output_position,
                        std::size_t replacement_length) = 0;
};

/// Told of each filter of the chain as it runs, and of its replacements.
class filter_chain_observer : public match_observer {
 public:
  /// Which of the two lists of the settings a filter belongs to.
  enum class list { filters, append_on_match };

  /// `f`, the `index`th (from 0) of `which`, is about to read `input`.
  virtual void filter_starting(list which, std::size_t index, const filter& f,
                               const std::string& input) = 0;

  /// The filter that last started is done; `page` is the page after it (its input
  /// when it did not apply), `changed` whether that differs from its input.
  virtual void filter_finished(const std::string& page, bool changed) = 0;
};
