#pragma once

// The per-thread state behind filter_budget_scope, read on every step of a
// budgeted search (budgeted_iterator.hpp): inline, so a step costs a compare
// and a decrement.

#include <cstdint>

#include "filters/engine/filter_budget.hpp"

namespace filter_budget_detail {

/// Per-thread state read by the budgeted matching on every step.
struct thread_budget {
  bool active = false;
  std::uintptr_t stack_floor = 0;     ///< lowest frame address allowed
  std::int64_t cpu_deadline_ns = 0;   ///< thread CPU clock value at which to stop
  std::int64_t wall_deadline_ns = 0;  ///< monotonic clock value before which it cannot be
  std::uint32_t steps_to_clock = 0;   ///< steps left before the clock is read again
};

inline thread_local thread_budget current;

/// How many matching steps pass between two reads of the CPU clock.
constexpr std::uint32_t steps_per_clock_read = 1u << 16;

[[noreturn]] void throw_stack_exceeded();
void clock_check();

/// One matching step: checks the stack depth, and the CPU clock now and then.
inline void step() {
  thread_budget& b = current;
  if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < b.stack_floor) {
    throw_stack_exceeded();
  }
  if (--b.steps_to_clock == 0) clock_check();
}

}  // namespace filter_budget_detail
