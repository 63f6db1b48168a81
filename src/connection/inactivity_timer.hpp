#pragma once

#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "connection/session_timeouts.hpp"

/// The inactivity rule of a session, and of the tunnel it hands over to: each tick
/// marks its owner idle, every completed step of the owner clears the mark, and a tick
/// that finds the mark still set ends the owner. So an owner ends after one to two
/// periods in which nothing moved.
class inactivity_timer {
 public:
  using period = session_timeouts::period;

  /// Ticks on `executor` (the owner's strand); `idle` is the owner's mark.
  inactivity_timer(const boost::asio::any_io_executor& executor, bool& idle)
      : timer(executor), idle(idle) {}

  /// The next tick comes `every` from now (the pending wait ends without a tick), and
  /// each one after it `every` later. Throws what the timer's expires_after throws.
  void restart(period every);
  /// Every tick after the pending one waits `every`.
  void set_period(period every) { period_ = every; }
  /// Where the timer stands: its next tick and the period after it.
  session_timeouts::idle_limit position() const { return {timer.expiry(), period_}; }
  /// Goes on from `from`, another timer's position.
  void resume(const session_timeouts::idle_limit& from);
  /// Waits for the next tick. `end` runs when a tick finds the owner idle; it holds the
  /// owner, and so the owner lives while the timer waits.
  void wait(std::function<void()> end);
  /// No tick from now on: the owner is closed, or has handed over.
  void stop();

 private:
  boost::asio::steady_timer timer;
  bool& idle;
  period period_{0};
  bool stopped = false;
};
