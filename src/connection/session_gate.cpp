/*
 * Counts live sessions under one mutex: a caller refused at the bound leaves a callback, and a
 * later leave hands back the oldest one while there is room.
 */
#include "connection/session_gate.hpp"

bool session_gate::enter(std::function<void()> resume) {
  std::lock_guard<std::mutex> guard(lock_);
  if (now_ >= bound) {
    waiting_.push_back(std::move(resume));
    return false;
  }
  ++now_;
  return true;
}

std::function<void()> session_gate::leave() {
  std::lock_guard<std::mutex> guard(lock_);
  --now_;
  // Handing a callback back counts nothing in, so now_ stays at its lowered value.
  if (waiting_.empty() || now_ >= bound) return nullptr;
  std::function<void()> resume = std::move(waiting_.front());
  waiting_.pop_front();
  return resume;
}

std::size_t session_gate::now() const {
  std::lock_guard<std::mutex> guard(lock_);
  return now_;
}
