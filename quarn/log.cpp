/*
 * Holds the single process-wide logging state and the free log functions, which send each message
 * to the current logger. The state starts with a console logger that it owns. set_logger and the
 * logger destructor keep some logger installed: replacing an owned logger deletes it, and
 * destroying the current logger puts a fresh console logger back.
 */
#include "log.hpp"

#include <cstdlib>
#include <ctime>

#include "standard_logger.hpp"

namespace quarn {

namespace {
log_state* make_state() {
  auto* s = new log_state;  // never freed: loggers may be destroyed during static teardown
  s->current.store(new standard_logger, std::memory_order_release);
  s->borrowed.store(false);
  // Seeds rand from the clock once per process; rand is never negative, so the instance is 0..98
  // and always fits the two-digit field in the header.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  s->instance = static_cast<std::int16_t>(std::rand() % 99);
  return s;
}
}  // namespace

log_state& state() {
  static log_state* s = make_state();
  return *s;
}

namespace {
// Forces the state (and its console logger) into being during static initialisation.
[[maybe_unused]] const log_state& initialised = state();
}  // namespace

void set_logger(logger_base* next, bool owned) {
  log_state& s = state();
  // The exchange comes before the delete, so the previous logger is no longer current when its
  // destructor runs, and that destructor does not install a console logger over next.
  logger_base* previous = s.current.exchange(next);
  if (!s.borrowed.load() && previous != nullptr && previous != next) delete previous;
  s.borrowed.store(!owned);
}

logger_base::~logger_base() {
  log_state& s = state();
  logger_base* self = this;
  if (s.current.load() == self) {
    s.current.store(new standard_logger);
    s.borrowed.store(false);
  }
}

void logger_base::log(quarn::level lvl, const std::string& message) { write(record(lvl), message); }

void logger_base::log(quarn::level lvl, const boost::format& message) {
  write(record(lvl), message.str());
}

void logger_base::log(quarn::level lvl, const location& where, const std::string& message) {
  write(record(lvl, where), message);
}

void logger_base::log(quarn::level lvl, const location& where, const boost::format& message) {
  write(record(lvl, where), message.str());
}

namespace {
const location& fixed_location() {
  static const location where(__FILE__, 36);
  return where;
}
}  // namespace

void log(level lvl, const std::string& message) {
  state().current.load()->log(lvl, fixed_location(), message);
}

// A null pointer becomes an empty message, so a header line is still written.
void log(level lvl, const char* message) { log(lvl, std::string(message ? message : "")); }

void log(level lvl, const boost::format& message) {
  std::string text = message.str();  // a format error reaches the caller, nothing is written
  log(lvl, text);
}

}  // namespace quarn
