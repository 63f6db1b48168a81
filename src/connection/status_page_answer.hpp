#pragma once
// The proxy's own pages: requests for the reserved status host are answered by the
// session itself, from the listener's counters and the settings, and never go anywhere.

#include <cstddef>
#include <utility>

#include "connection/session_core.hpp"

class status_page_answer {
 public:
  /// `answered` takes the exchange once its answer is out.
  status_page_answer(session_core& session, session_core::exchange_handler answered)
      : session(session), answered(std::move(answered)) {}

  /// Whether the request is for the status host, which the session answers itself.
  static bool is_for_status_page(const exchange& ex);
  /// Writes the status page's answer (or, for a tunnel, its refusal) and goes on as
  /// after any response; a form posted to the settings page is read first.
  void answer_status_request(const session_core::exchange_ptr& ex);

 private:
  /// Reads the rest of a posted form into the exchange, then answers.
  void read_status_form(const session_core::exchange_ptr& ex);
  void handle_browser_read_status_form(const session_core::exchange_ptr& ex,
                                       const boost::system::error_code& error, std::size_t bytes);
  /// Writes the answer; `body_unread`: a body follows that was not read.
  void write_status_answer(const session_core::exchange_ptr& ex, bool body_unread);

  session_core& session;
  session_core::exchange_handler answered;
};
