#include "connection/session_gate.hpp"

bool session_gate::enter() {
  std::lock_guard<std::mutex> guard(lock_);
  if (now_ >= bound) {
    waiting_ = true;
    return false;
  }
  ++now_;
  return true;
}

bool session_gate::leave() {
  std::lock_guard<std::mutex> guard(lock_);
  --now_;
  if (!waiting_ || now_ >= bound) return false;
  waiting_ = false;
  return true;
}

std::size_t session_gate::now() const {
  std::lock_guard<std::mutex> guard(lock_);
  return now_;
}
