/*
 * Reserves and returns page memory against one shared atomic total, without locks.
 */
#include "connection/page/page_budget.hpp"

bool page_budget::take(std::size_t bytes) {
  std::size_t now = held_.load(std::memory_order_relaxed);
  do {
    // Written so that bound - bytes cannot wrap below zero.
    if (bytes > bound || now > bound - bytes) return false;
  } while (!held_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void page_budget::give_back(std::size_t bytes) {
  held_.fetch_sub(bytes, std::memory_order_relaxed);
}
