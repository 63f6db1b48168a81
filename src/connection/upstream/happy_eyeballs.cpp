#include "connection/upstream/happy_eyeballs.hpp"

#include <boost/asio/post.hpp>

namespace happy_eyeballs {

std::vector<tcp::endpoint> attempt_order(const std::vector<tcp::endpoint>& resolved) {
  std::vector<tcp::endpoint> v6, v4, ordered;
  for (const auto& endpoint : resolved) (endpoint.address().is_v6() ? v6 : v4).push_back(endpoint);
  ordered.reserve(resolved.size());
  for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
    if (i < v6.size()) ordered.push_back(v6[i]);
    if (i < v4.size()) ordered.push_back(v4[i]);
  }
  return ordered;
}

race::race(const boost::asio::any_io_executor& executor, std::vector<tcp::endpoint> addresses,
           std::chrono::milliseconds delay, done_handler done)
    : executor_(executor),
      addresses_(std::move(addresses)),
      next_attempt_timer_(executor),
      delay_(delay),
      done_(std::move(done)) {
  attempts_.reserve(addresses_.size());
}

std::shared_ptr<race> race::start(const boost::asio::any_io_executor& executor,
                                  std::vector<tcp::endpoint> addresses,
                                  std::chrono::milliseconds delay, done_handler done) {
  auto self = std::make_shared<race>(executor, std::move(addresses), delay, std::move(done));
  if (self->addresses_.empty()) {
    self->finished_ = true;
    boost::asio::post(executor, [self] {
      self->finish(boost::asio::error::host_not_found, tcp::socket(self->executor_), tcp::endpoint());
    });
  } else {
    self->start_next_attempt();
  }
  return self;
}

void race::start_next_attempt() {
  const std::size_t index = attempts_.size();
  attempts_.push_back(std::make_unique<tcp::socket>(executor_));
  ++pending_;
  // async_connect opens the socket for the address's family; a family the machine lacks
  // fails there like any other attempt.
  attempts_[index]->async_connect(
      addresses_[index], [self = shared_from_this(), index](const boost::system::error_code& error) {
        self->attempt_finished(index, error);
      });
  if (attempts_.size() < addresses_.size()) {
    next_attempt_timer_.expires_after(delay_);  // drops the wait for the previous attempt
    next_attempt_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error && !self->finished_ && !self->cancelled_) self->start_next_attempt();
    });
  }
}

void race::attempt_finished(std::size_t index, const boost::system::error_code& error) {
  --pending_;
  if (finished_) return;
  if (!error && !cancelled_) {
    finished_ = true;
    next_attempt_timer_.cancel();
    close_all_but(index);
    finish(error, std::move(*attempts_[index]), addresses_[index]);
    return;
  }
  last_error_ = cancelled_ ? make_error_code(boost::asio::error::operation_aborted) : error;
  boost::system::error_code ignored;
  attempts_[index]->close(ignored);
  // A refused or unreachable address hands over to the next one at once.
  if (!cancelled_ && attempts_.size() < addresses_.size()) {
    start_next_attempt();
    return;
  }
  if (pending_ > 0) return;
  finished_ = true;
  next_attempt_timer_.cancel();
  finish(last_error_, tcp::socket(executor_), addresses_[index]);
}

void race::finish(const boost::system::error_code& error, tcp::socket socket,
                  const tcp::endpoint& address) {
  // The handler usually holds its session, which holds this race: let go of it once called.
  done_handler done = std::move(done_);
  done_ = nullptr;
  done(error, std::move(socket), address);
}

void race::cancel() {
  if (finished_ || cancelled_) return;
  cancelled_ = true;
  next_attempt_timer_.cancel();
  close_all_but(attempts_.size());
}

void race::close_all_but(std::size_t winner) {
  boost::system::error_code ignored;
  for (std::size_t i = 0; i < attempts_.size(); ++i)
    if (i != winner) attempts_[i]->close(ignored);
}

}  // namespace happy_eyeballs
