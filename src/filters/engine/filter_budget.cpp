#include "filters/engine/filter_budget.hpp"

#include <time.h>

#include "filters/engine/budget_steps.hpp"

namespace filter_budget_detail {
namespace {

std::int64_t thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// The thread's CPU clock is a system call; the monotonic clock is not. A thread
/// cannot have used more CPU time than has passed since the scope opened, so the
/// CPU clock is read only once that much time has passed.
bool past_cpu_deadline() {
  if (!current.active || monotonic_ns() < current.wall_deadline_ns) return false;
  return thread_cpu_ns() > current.cpu_deadline_ns;
}

}  // namespace

void throw_stack_exceeded() {
  throw filter_budget_exceeded("regular expression needs too much stack for this page");
}

void clock_check() {
  current.steps_to_clock = steps_per_clock_read;
  if (past_cpu_deadline()) {
    throw filter_budget_exceeded("regular expression takes too much CPU time for this page");
  }
}

}  // namespace filter_budget_detail

filter_budget_scope::filter_budget_scope(std::chrono::nanoseconds cpu_limit,
                                         std::size_t stack_limit) {
  using namespace filter_budget_detail;
  outermost_ = !current.active;
  if (!outermost_) return;
  const auto base = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  current.active = true;
  current.stack_floor = base > stack_limit ? base - stack_limit : 0;
  current.cpu_deadline_ns = thread_cpu_ns() + cpu_limit.count();
  current.wall_deadline_ns = monotonic_ns() + cpu_limit.count();
  current.steps_to_clock = steps_per_clock_read;
}

filter_budget_scope::~filter_budget_scope() {
  if (outermost_) filter_budget_detail::current = {};
}

void filter_budget_scope::check_cpu() {
  using namespace filter_budget_detail;
  if (past_cpu_deadline()) {
    throw filter_budget_exceeded("regular expression takes too much CPU time for this page");
  }
}
