#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>

/// Raised out of the filter chain when matching a page would take more CPU
/// time or stack than one page may have. The page should then be sent as
/// received (and the fault logged once).
class filter_budget_exceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The CPU time and stack a page may use in the filter chain on this thread.
/// The outermost scope on a thread sets the limits; scopes opened inside it
/// change nothing, so apply_filters and each filter can both open one.
class filter_budget_scope {
 public:
  /// CPU time one page may take in the filter chain.
  static constexpr std::chrono::nanoseconds default_cpu_limit = std::chrono::seconds(1);
  /// Stack the matching may use below the scope (worker threads have 8 MiB).
  static constexpr std::size_t default_stack_limit = 3 * 1024 * 1024;

  explicit filter_budget_scope(std::chrono::nanoseconds cpu_limit = default_cpu_limit,
                               std::size_t stack_limit = default_stack_limit);
  ~filter_budget_scope();
  filter_budget_scope(const filter_budget_scope&) = delete;
  filter_budget_scope& operator=(const filter_budget_scope&) = delete;

  /// Throws filter_budget_exceeded when this thread's CPU time is past the limit.
  static void check_cpu();

 private:
  bool outermost_;
};
