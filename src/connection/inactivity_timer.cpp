#include "connection/inactivity_timer.hpp"

#include <chrono>

#include <boost/asio/error.hpp>

namespace {

std::chrono::steady_clock::duration timer_period(session_timeouts::period period) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
}

}  // namespace

void inactivity_timer::restart(period every) {
  period_ = every;
  timer.expires_after(timer_period(every));
}

void inactivity_timer::resume(const session_timeouts::idle_limit& from) {
  period_ = from.every;
  timer.expires_at(from.next_tick);
}

void inactivity_timer::wait(std::function<void()> end) {
  timer.async_wait([this, end = std::move(end)](const boost::system::error_code& error) mutable {
    // Re-arming cancels the pending wait; that wait's end says nothing about idleness.
    if (error == boost::asio::error::operation_aborted || stopped) return;
    if (idle) {
      end();
      return;
    }
    idle = true;
    try {
      timer.expires_after(timer_period(period_));
    } catch (const boost::system::system_error&) {
      // Nothing is pending on the timer here, so there was nothing to cancel.
    }
    wait(std::move(end));
  });
}

void inactivity_timer::stop() {
  stopped = true;
  try {
    timer.cancel();
  } catch (const boost::system::system_error&) {
    // A failed cancel counts as done: the owner is over anyway.
  }
}
